// Detectors ready to simulate, and the job that simulates a depo file in one.
//
//   local det = import 'detectors.libsonnet';
//   det.simulation_job(det.small, 'depos.npz', seed=1)
//
// A detector: the anode's faces, the wire pitch, the readout tick and length,
// the drift speed and the distance of the response plane before the collection
// plane (where the field responses start).
local units = import 'units.jsonnet';
local tv = import 'tarvel.libsonnet';

// One face of planes u, v, w a pitch apart, in the order drifting electrons meet
// them; `side` is +1 for the face reading x > 0, -1 for the other. Charge
// behind the collection plane is not read.
local face(side, nwires, half_height, drift_length, pitch, response_distance) = {
  local wire_x(i) = side * (5 * units.mm + (2 - i) * pitch),
  sensitive: [[if side > 0 then wire_x(2) else -drift_length, -half_height, -half_height],
               [if side > 0 then drift_length else wire_x(2), half_height, half_height]],
  response_plane: wire_x(2) + side * response_distance,
  planes: [
    { angle: 35.7 * units.degree, pitch: pitch, nwires: nwires[0], x: wire_x(0) },
    { angle: -35.7 * units.degree, pitch: pitch, nwires: nwires[1], x: wire_x(1) },
    { angle: 0, pitch: pitch, nwires: nwires[2], x: wire_x(2) },
  ],
};

local detector(sides, nwires, half_height, drift_length, readout_time) = {
  local pitch = 4.7 * units.mm,
  local response_distance = 100 * units.mm,
  faces: [face(side, nwires, half_height, drift_length, pitch, response_distance) for side in sides],
  pitch: pitch,
  tick: 0.5 * units.us,
  readout_time: readout_time,
  drift_speed: 1.6 * units.mm / units.us,
  response_distance: response_distance,
};

{
  // The demo's anode: two faces of 420/420/300 wires, 1.4 m square, 2.5 m drift each.
  two_faces: detector([+1, -1], [420, 420, 300], 700 * units.mm, 2.5 * units.m, 3 * units.ms),
  // A small one for quick looks and tests: one face (x > 0) of 40/40/30 wires,
  // 14 cm square, 0.5 m drift.
  small: detector([+1], [40, 40, 30], 70 * units.mm, 0.5 * units.m, 0.8 * units.ms),

  // A job simulating the events of a depo file (depos where the charge is
  // made; the drifter moves it to the response plane) in detector to frames of
  // every channel, written to frames.npz. `settings` adds or overrides keys of
  // the simulation ("DuvIdorivDepoTransform"), `drifter` those of the drifter;
  // with `fluctuate` both fluctuate the charge, drawn per event from `seed`.
  simulation_job(detector, depo_file, settings={}, drifter={}, seed=0, fluctuate=false)::
    local anode = tv.component('AnodePlane', 'detector', { faces: detector.faces });
    local rng = tv.component('Random', 'rng');
    local responses = [
      tv.component('ModelPlaneImpactResponse', ['u', 'v', 'w'][p], {
        plane: p,
        pitch: detector.pitch,
        tick: detector.tick,
        nticks: 200,
        start: detector.response_distance,
      })
      for p in [0, 1, 2]
    ];
    local source = tv.component('NpzDepoSource', 'depos', { filename: depo_file });
    local drift = tv.component('Drifter', '', {
      anode: tv.tn(anode),
      drift_speed: detector.drift_speed,
    } + (if fluctuate then { fluctuate: true, rng: tv.tn(rng) } else {}) + drifter);
    local sim = tv.simulation(anode, responses, if fluctuate then rng else null, {
      start_time: tv.readout_start(detector.response_distance, detector.drift_speed),
      readout_time: detector.readout_time,
      tick: detector.tick,
      drift_speed: detector.drift_speed,
    } + settings);
    local sink = tv.component('NpzFrameSink', 'frames', { filename: 'frames.npz', anode: tv.tn(anode) });
    tv.job(['TarvelGen', 'TarvelDuvIdoriv'],
           [tv.component('KokkosEnv'), anode] + (if fluctuate then [rng] else []) + responses +
           [source, drift, sim, sink],
           [source, drift, sim, sink], seed=seed),
}
