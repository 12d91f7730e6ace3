// A cosmic-ray-like muon across the six_assemblies_wrapped layout of the job
// library (six two-face assemblies whose induction wires wrap around their
// frames, 15360 channels), each assembly simulated in its own branch, with
// fluctuation and electronics noise, digitised into one frame of every channel
// and written to <output>/frames.npz.
//
//   tarvel -c examples/six_assemblies_wrapped.jsonnet -o out/six_assemblies_wrapped
local det = import 'detectors.libsonnet';
local tv = import 'tarvel.libsonnet';
local units = import 'units.jsonnet';

local detector = det.six_assemblies_wrapped;
local tracks = tv.component('TrackDepos', 'tracks', {
  tracks: [
    { start: [-3 * units.m, 5.5 * units.m, -3 * units.m], end: [2.5 * units.m, -5.5 * units.m, 3 * units.m] },
  ],
  recombination: { efield: detector.drift_field / (units.kV / units.cm) },
});

det.simulation_job(detector, null, source=tracks, electronics=true, fluctuate=true, seed=1234)
+ { output: 'out/six_assemblies_wrapped' }
