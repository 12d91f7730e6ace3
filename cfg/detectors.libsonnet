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

// Six assemblies side by side, two high (y) and three along z, in one plane of
// x: each a frame 6 m high and 2.3 m wide with two faces, reading the drift
// volumes on either side (3.5 m each). The induction planes u (+35.7 degrees on
// face 0) and v (-35.7) wrap around the frame with 800 channels each, at the
// pitch that closes the wrap, 2 * 2300 mm * cos(35.7 deg) / 800 = 4.6695 mm;
// each face has its own 480 vertical collection wires 4.79 mm apart. Planes are
// 4.75 mm apart, the collection plane 4.75 mm from the assembly's x; the frame's
// depth is not modelled. Channels of assembly k: 2560 k + [0, 800) u,
// + [800, 1600) v, + [1600, 2080) w of face 0, + [2080, 2560) w of face 1.
local six_assemblies = {
  height: 6 * units.m,
  width: 2.3 * units.m,
  angle: 35.7 * units.degree,
  nchannels: 800,
  collection_wires: 480,
  collection_pitch: 4.79 * units.mm,
  plane_gap: 4.75 * units.mm,
  wrap_pitch: 2 * self.width * std.cos(self.angle) / self.nchannels,
  channels_per_assembly: 2 * self.nchannels + 2 * self.collection_wires,
  pitches: [self.wrap_pitch, self.wrap_pitch, self.collection_pitch],  // of the planes u, v, w
  drift_length: 3.5 * units.m,
  drift_field: 500 * units.volt / units.cm,
  drift_speed: 1.6 * units.mm / units.us,
  tick: 0.5 * units.us,
  readout_time: 3 * units.ms,  // 6000 ticks
  response_distance: 100 * units.mm,

  // The "data" of the AnodePlane of assembly k (0-5): ident k, row k % 2 in y
  // and column k / 2 in z (frames edge to edge), its channels from 2560 k; x
  // moves the assembly along the drift axis.
  assembly(k, x=0):: {
    local d = six_assemblies,
    local row = k % 2,
    local column = std.floor(k / 2),
    local center = [(row - 0.5) * d.height, (column - 1) * d.width],
    local plane_x(side, i) = x + side * (3 - i) * d.plane_gap,  // u, v, w: i = 0, 1, 2
    local face(side) = {
      sensitive: [[if side > 0 then plane_x(side, 2) else x - d.drift_length,
                   center[0] - d.height / 2, center[1] - d.width / 2],
                  [if side > 0 then x + d.drift_length else plane_x(side, 2),
                   center[0] + d.height / 2, center[1] + d.width / 2]],
      response_plane: plane_x(side, 2) + side * d.response_distance,
      planes: [{ pitch: d.collection_pitch, nwires: d.collection_wires, x: plane_x(side, 2) }],
    },
    ident: k,
    center: center,
    wrap: {
      height: d.height,
      width: d.width,
      planes: [
        { angle: d.angle, nchannels: d.nchannels, x: [plane_x(1, 0), plane_x(-1, 0)],
          channel_start: k * d.channels_per_assembly },
        { angle: -d.angle, nchannels: d.nchannels, x: [plane_x(1, 1), plane_x(-1, 1)] },
      ],
    },
    faces: [face(+1), face(-1)],
  },
};

{
  // One wrapped assembly of the six-assembly layout and the layout's figures
  // (above): six_assemblies_wrapped.assembly(k, x) is the AnodePlane "data" of
  // assembly k; .tick, .readout_time, .drift_speed, .drift_field, .pitches,
  // .response_distance the settings its simulation takes.
  six_assemblies_wrapped: six_assemblies,
  wrapped_assembly(k, x=0):: six_assemblies.assembly(k, x),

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
