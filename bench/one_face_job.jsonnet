// The one-face job `make bench` runs as a whole process: one event of eight
// long, steep cosmic-muon-like tracks in one face of 1150/1150/480 wires at
// 4.7 mm (6 m tall, 2.26 m wide, 3.6 m of drift), read for 3 ms (6000 ticks of
// 0.5 us), some 10^5 depos, drifted and simulated with fluctuation and written
// to frames.npz. The size is an external variable: "full", or "small" for a
// quarter of the wires, lengths and ticks and some 10^4 depos.
//
//   tarvel -c bench/one_face_job.jsonnet -V size=full -o out/one_face
local det = import 'detectors.libsonnet';
local tv = import 'tarvel.libsonnet';
local units = import 'units.jsonnet';

local size = std.extVar('size');
assert size == 'full' || size == 'small' : 'one_face_job: size must be full or small, got ' + size;
local scale = if size == 'small' then 0.25 else 1;
local ndepos = if size == 'small' then 1e4 else 1e5;

local pitch = 4.7 * units.mm;
local response_distance = 100 * units.mm;
local nwires = [std.floor(n * scale + 0.5) for n in [1150, 1150, 480]];
local half_height = 3 * units.m * scale;
local half_width = 0.5 * nwires[2] * pitch;
local drift_length = 3.6 * units.m * scale;
local wire_x(i) = 5 * units.mm + (2 - i) * pitch;

local detector = {
  faces: [{
    sensitive: [[wire_x(2), -half_height, -half_width], [drift_length, half_height, half_width]],
    response_plane: wire_x(2) + response_distance,
    planes: [
      { angle: 35.7 * units.degree, pitch: pitch, nwires: nwires[0], x: wire_x(0) },
      { angle: -35.7 * units.degree, pitch: pitch, nwires: nwires[1], x: wire_x(1) },
      { angle: 0, pitch: pitch, nwires: nwires[2], x: wire_x(2) },
    ],
  }],
  pitch: pitch,
  tick: 0.5 * units.us,
  readout_time: 3 * units.ms * scale,
  drift_field: 500 * units.volt / units.cm,
  drift_speed: 1.6 * units.mm / units.us,
  response_distance: response_distance,
};

// Each track from near the top to near the bottom, one end near the wires and
// the other near the cathode, made early enough to drift in before the
// readout ends: fractions of the drift length (x), of the half height (y) and
// half width (z), and of the time left after the longest drift.
local fractions = [
  { x: [0.05, 0.95], y: [0.92, -0.90], z: [-0.8, -0.3], t: 0.10 },
  { x: [0.93, 0.04], y: [0.90, -0.93], z: [-0.4, 0.2], t: 0.25 },
  { x: [0.08, 0.91], y: [0.94, -0.89], z: [0.1, 0.7], t: 0.40 },
  { x: [0.97, 0.06], y: [0.89, -0.94], z: [0.8, 0.3], t: 0.55 },
  { x: [0.03, 0.92], y: [0.91, -0.92], z: [-0.9, -0.1], t: 0.70 },
  { x: [0.90, 0.09], y: [0.93, -0.91], z: [0.5, -0.5], t: 0.85 },
  { x: [0.06, 0.97], y: [0.95, -0.88], z: [0.3, 0.9], t: 0.15 },
  { x: [0.94, 0.02], y: [0.88, -0.95], z: [-0.2, -0.8], t: 0.60 },
];
local drift_time = drift_length / detector.drift_speed;
local point(f, end) = [wire_x(2) + (drift_length - wire_x(2)) * f.x[end], half_height * f.y[end], half_width * f.z[end]];
local tracks = [
  { start: point(f, 0), end: point(f, 1), time: f.t * (detector.readout_time - drift_time) }
  for f in fractions
];
local length(t) = std.sqrt(std.foldl(function(s, d) s + d * d, [t.end[i] - t.start[i] for i in [0, 1, 2]], 0));
local total_length = std.foldl(function(s, t) s + length(t), tracks, 0);

local source = tv.component('TrackDepos', 'tracks', {
  tracks: tracks,
  step: total_length / ndepos,
  recombination: { efield: detector.drift_field / (units.kV / units.cm) },
});

det.simulation_job(detector, null, source=source, fluctuate=true, seed=1234) + { output: 'out/one_face' }
