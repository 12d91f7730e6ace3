// A small job whose frames are kept in reference_frames.npz: responses
// computed from the wire geometry, two faces, two tracks, no fluctuation (so
// the frames do not depend on the thread count). The test runs it and
// compares its frames with the kept ones within float rounding. A change meant
// to change frames makes them anew (tarvel -c reference_job.jsonnet -o DIR,
// then copy DIR/frames.npz here) and says so.
local units = import 'units.jsonnet';
local tv = import 'tarvel.libsonnet';

local pitch = 4.7 * units.mm;
local tick = 0.5 * units.us;
local drift_speed = 1.6 * units.mm / units.us;
local half = 140 * units.mm;

local face(side) = {
  local wire_x(i) = side * (5 * units.mm + (2 - i) * pitch),
  sensitive: [[if side > 0 then 0 else -1 * units.m, -half, -half],
               [if side > 0 then 1 * units.m else 0, half, half]],
  response_plane: wire_x(2) + side * 100 * units.mm,
  planes: [
    { angle: 35.7 * units.degree, pitch: pitch, nwires: 84, x: wire_x(0) },
    { angle: -35.7 * units.degree, pitch: pitch, nwires: 84, x: wire_x(1) },
    { angle: 0, pitch: pitch, nwires: 60, x: wire_x(2) },
  ],
};

local anode = tv.component('AnodePlane', 'ref', { faces: [face(+1), face(-1)] });
local responses = [
  tv.component('ModelPlaneImpactResponse', ['u', 'v', 'w'][p], { plane: p, pitch: pitch, tick: tick, nticks: 200 })
  for p in [0, 1, 2]
];
local tracks = tv.component('TrackDepos', 'tracks', {
  tracks: [
    { start: [-0.6 * units.m, 120 * units.mm, -110 * units.mm], end: [0.7 * units.m, -100 * units.mm, 120 * units.mm] },
    { start: [0.3 * units.m, -60 * units.mm, 20 * units.mm], end: [0.36 * units.m, -10 * units.mm, 70 * units.mm], dedx: 6 * units.MeV / units.cm },
  ],
});
local drifter = tv.component('Drifter', '', { anode: tv.tn(anode), drift_speed: drift_speed });
local sim = tv.component('DuvIdorivDepoTransform', '', {
  anode: tv.tn(anode), pirs: [tv.tn(r) for r in responses],
  readout_time: 0.8 * units.ms, tick: tick, drift_speed: drift_speed,
});
local sink = tv.component('NpzFrameSink', 'frames', { filename: 'frames.npz', anode: tv.tn(anode) });

tv.job(['TarvelGen', 'TarvelDuvIdoriv'],
       [tv.component('KokkosEnv'), anode] + responses + [tracks, drifter, sim, sink],
       [tracks, drifter, sim, sink], seed=1)
