// A cosmic-ray-like muon and a short proton-like track in the single_face_3mm
// layout of the job library (one face of 2400/2400/3456 wires 3 mm apart),
// simulated with fluctuation and electronics noise, digitised and written to
// <output>/frames.npz.
//
//   tarvel -c examples/single_face_3mm.jsonnet -o out/single_face_3mm
local det = import 'detectors.libsonnet';
local tv = import 'tarvel.libsonnet';
local units = import 'units.jsonnet';

local detector = det.single_face_3mm;
local tracks = tv.component('TrackDepos', 'tracks', {
  tracks: [
    { start: [0.3 * units.m, 1.1 * units.m, -4 * units.m], end: [2.3 * units.m, -1.1 * units.m, 3 * units.m] },
    { start: [1.2 * units.m, -0.3 * units.m, 1 * units.m], end: [1.3 * units.m, -0.2 * units.m, 1.1 * units.m],
      dedx: 6 * units.MeV / units.cm },
  ],
  recombination: { efield: detector.drift_field / (units.kV / units.cm) },
});

det.simulation_job(detector, null, source=tracks, electronics=true, fluctuate=true, seed=1234)
+ { output: 'out/single_face_3mm' }
