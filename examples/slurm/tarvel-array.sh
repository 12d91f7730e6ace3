#!/bin/bash
# One shard of a tarvel run per task of a Slurm array job: task i runs events
# i*N to i*N+N-1 of the job (--skip i*N -n N) into its own folder, so the
# shards together equal one process running every event. For 100 shards of 50
# events each:
#
#   sbatch --array=0-99 --export=ALL,JOB=myjob.jsonnet,EVENTS_PER_TASK=50 examples/slurm/tarvel-array.sh
#   tarvel merge run.npz shards/shard_*/frames.npz     # once every task is done
#
# Settings (environment): JOB the job file (required), EVENTS_PER_TASK
# (required), OUTPUT the folder of the shard folders (default: shards),
# TARVEL the app (default: tarvel on the PATH). Threads follow
# --cpus-per-task; keep them the same for every task, as merge checks.
# Arguments after the script go to tarvel.
#SBATCH --job-name=tarvel
#SBATCH --cpus-per-task=1
#SBATCH --output=tarvel-%A_%a.log
set -euo pipefail
: "${JOB:?set JOB to the job file}"
: "${EVENTS_PER_TASK:?set EVENTS_PER_TASK to the events of each task}"
task=${SLURM_ARRAY_TASK_ID:?submit it as an array job: sbatch --array=0-N}
out=$(printf '%s/shard_%05d' "${OUTPUT:-shards}" "$task")
exec "${TARVEL:-tarvel}" -c "$JOB" --skip $((task * EVENTS_PER_TASK)) -n "$EVENTS_PER_TASK" \
    -t "${SLURM_CPUS_PER_TASK:-1}" -o "$out" "$@"
