// The small detector fluctuating the charge of the depo file given as the
// external variable "depos": frames that follow the job seed event by event.
local det = import 'detectors.libsonnet';
det.simulation_job(det.small, std.extVar('depos'), seed=7, fluctuate=true)
