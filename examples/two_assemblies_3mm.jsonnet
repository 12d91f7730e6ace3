// A cosmic-ray-like muon through the cathode of the two_assemblies_3mm layout
// of the job library (two anodes of 1984/1984/1664 wires 3 mm apart facing a
// cathode at x = 0), each anode simulated in its own branch, with fluctuation
// and electronics noise, digitised into one frame of both anodes' channels and
// written to <output>/frames.npz.
//
//   tarvel -c examples/two_assemblies_3mm.jsonnet -o out/two_assemblies_3mm
local det = import 'detectors.libsonnet';
local tv = import 'tarvel.libsonnet';
local units = import 'units.jsonnet';

local detector = det.two_assemblies_3mm;
local tracks = tv.component('TrackDepos', 'tracks', {
  tracks: [
    { start: [-1.8 * units.m, 1.8 * units.m, -2 * units.m], end: [1.8 * units.m, -1.6 * units.m, 2 * units.m] },
  ],
  recombination: { efield: detector.drift_field / (units.kV / units.cm) },
});

det.simulation_job(detector, null, source=tracks, electronics=true, fluctuate=true, seed=1234)
+ { output: 'out/two_assemblies_3mm' }
