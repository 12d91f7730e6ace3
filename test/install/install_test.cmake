# cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_SOURCE=... -P install_test.cmake
# Installs BUILD_DIR into WORK_DIR/prefix, builds the consumer against it and
# runs it with no plugin path set: the installed package must stand alone.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
unset(ENV{TARVEL_PLUGIN_PATH})
unset(ENV{LD_LIBRARY_PATH})
run(${WORK_DIR}/build/consumer ${WORK_DIR})
# The installed app finds its plugins and Jsonnet library from its own prefix.
run(${prefix}/bin/tarvel -c ${JOB_FILE} -V responses=${WORK_DIR}/responses.json
  -o ${WORK_DIR}/job -n 1)
if(NOT EXISTS ${WORK_DIR}/job/frames.npz)
  message(FATAL_ERROR "the installed tarvel wrote no ${WORK_DIR}/job/frames.npz")
endif()
