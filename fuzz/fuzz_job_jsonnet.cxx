// Fuzz target: the bytes as a Jsonnet job file, evaluated as the app evaluates
// one (with an external variable "fuzz") but with imports refused: the app's
// search path would let an input read any file, itself included, and the
// libraries it would find are not what is under test. A result that is an
// object goes on to parse_job, as in load_job_file.
#include "FuzzSupport.h"
#include "JobCheck.h"


extern "C" {
#include <libjsonnet.h>
}

#include <cstring>
#include <memory>

using namespace Tarvel;

namespace {

char* refuse_import(void* ctx, const char*, const char* rel, char**, int* success)
{
    const std::string msg = std::string("imports are disabled: ") + rel;
    char* out = jsonnet_realloc(static_cast<JsonnetVm*>(ctx), nullptr, msg.size() + 1);
    std::memcpy(out, msg.c_str(), msg.size() + 1);
    *success = 0;
    return out;
}

/// The JSON text of the evaluated Jsonnet; ValueError with Jsonnet's message when it fails.
std::string evaluate_jsonnet(const std::string& text)
{
    std::unique_ptr<JsonnetVm, void (*)(JsonnetVm*)> vm(jsonnet_make(), jsonnet_destroy);
    jsonnet_import_callback(vm.get(), refuse_import, vm.get());
    jsonnet_ext_var(vm.get(), "fuzz", "value");
    int error = 0;
    char* out = jsonnet_evaluate_snippet(vm.get(), "job.jsonnet", text.c_str(), &error);
    const std::string result = out ? out : "";
    jsonnet_realloc(vm.get(), out, 0);
    if (error) TARVEL_THROW(ValueError() << errmsg{"cannot evaluate Jsonnet: " + result});
    return result;
}

}  // namespace

TARVEL_FUZZ_QUIET_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Jsonnet reads a C string: text past an embedded NUL is not seen.
    const std::string text(reinterpret_cast<const char*>(data), size);
    tarvel_fuzz::allow_clear_errors([&] {
        const Configuration job = parse_json(evaluate_jsonnet(text), "Jsonnet output");
        if (job.isObject()) tarvel_fuzz::check_job(job);
    });
    return 0;
}
