// The small detector simulating the depo file "depos" with the truth, its
// frames written in the form the external variables ask for: "zero_suppress",
// the sink's threshold (0: dense frames), and "digitize" ("true": ADC counts
// from a Digitizer before the sink, which measures from its baselines).
local det = import 'detectors.libsonnet';
local tv = import 'tarvel.libsonnet';

local digitize = std.extVar('digitize') == 'true';
local job = det.simulation_job(det.small, std.extVar('depos'), settings={ truth: true });
local anode = [c for c in job.components if c.type == 'AnodePlane'][0];
local digitizer = if digitize then [tv.component('Digitizer', 'adc', { anode: tv.tn(anode) })] else [];
// The sink comes last in the components and the pipeline.
local but_last(list) = list[:std.length(list) - 1];
local sink = job.components[std.length(job.components) - 1];
assert sink.type == 'NpzFrameSink';

job {
  components: but_last(super.components) + digitizer + [sink {
    data+: { zero_suppress: std.parseJson(std.extVar('zero_suppress')) },
  }],
  pipeline: but_last(super.pipeline) + tv.pipeline(digitizer + [sink]),
}
