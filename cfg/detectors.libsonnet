// Detectors ready to simulate, and the job that simulates a depo file in one.
//
//   local det = import 'detectors.libsonnet';
//   det.simulation_job(det.small, 'depos.npz', seed=1)
//
// A detector: the anode's faces ("faces"), or the AnodePlane configurations of
// its anodes ("anodes", each with its own "ident" and channels); the wire pitch
// ("pitch", or "pitches", one per plane u, v, w), the spacing of its wire
// planes ("plane_gap", for which the model responses are computed; without it
// their default, 4.7 mm), the readout tick and length, the drift field and
// speed, and the distance of the response plane before the collection plane
// (where the field responses start).
local units = import 'units.jsonnet';
local tv = import 'tarvel.libsonnet';

// One face of planes u, v, w a pitch apart, in the order drifting electrons meet
// them, the wires from 5 mm off the anode's x0; `side` is +1 for the face
// reading x > x0, -1 for the other. The induction planes u and v run at +angle
// and -angle from the y axis. The sensitive box spans half_height about 0 in y,
// half_length (default half_height) in z and drift_length from x0. Charge
// behind the collection plane is not read. channel_start: the channel of each
// plane's first wire, or null for the anode's own count from 0.
local face(side, nwires, half_height, drift_length, pitch, response_distance,
           angle=35.7 * units.degree, half_length=null, x0=0, channel_start=null) = {
  local half_z = if half_length == null then half_height else half_length,
  local wire_x(i) = x0 + side * (5 * units.mm + (2 - i) * pitch),
  local first_channel(i) = if channel_start == null then {} else { channel_start: channel_start[i] },
  sensitive: [[if side > 0 then wire_x(2) else x0 - drift_length, -half_height, -half_z],
               [if side > 0 then x0 + drift_length else wire_x(2), half_height, half_z]],
  response_plane: wire_x(2) + side * response_distance,
  planes: [
    { angle: angle, pitch: pitch, nwires: nwires[0], x: wire_x(0) } + first_channel(0),
    { angle: -angle, pitch: pitch, nwires: nwires[1], x: wire_x(1) } + first_channel(1),
    { angle: 0, pitch: pitch, nwires: nwires[2], x: wire_x(2) } + first_channel(2),
  ],
};

local detector(sides, nwires, half_height, drift_length, readout_time) = {
  local pitch = 4.7 * units.mm,
  local response_distance = 100 * units.mm,
  faces: [face(side, nwires, half_height, drift_length, pitch, response_distance) for side in sides],
  pitch: pitch,
  plane_gap: pitch,  // face() sets the planes a pitch apart
  tick: 0.5 * units.us,
  readout_time: readout_time,
  drift_field: 500 * units.volt / units.cm,
  drift_speed: 1.6 * units.mm / units.us,
  response_distance: response_distance,
};

// One face of 2400/2400/3456 wires 3 mm apart, the induction planes at +-60
// degrees: 2.33 m high and 10.368 m long (3456 collection wires), 2.56 m of
// drift at 273 V/cm (1.14 mm/us at 87 K), read for 4.8 ms (9600 ticks of 0.5 us).
local single_face_3mm = {
  local pitch = 3 * units.mm,
  local response_distance = 100 * units.mm,
  faces: [face(+1, [2400, 2400, 3456], 1165 * units.mm, 2.56 * units.m, pitch, response_distance,
               angle=60 * units.degree, half_length=5184 * units.mm)],
  pitch: pitch,
  plane_gap: pitch,
  tick: 0.5 * units.us,
  readout_time: 4.8 * units.ms,
  drift_field: 273 * units.volt / units.cm,
  drift_speed: 1.14 * units.mm / units.us,
  response_distance: response_distance,
};

// Two anodes of one face each, facing a cathode at x = 0 from x = -2 m and
// x = +2 m: 1984/1984/1664 wires 3 mm apart, the induction planes at +-60
// degrees, 4 m high and 5 m long, 2 m of drift each at 500 V/cm (1.6 mm/us),
// read for 1.7 ms (3400 ticks of 0.5 us). Channels of anode k: 5632 k + [0,
// 1984) u, + [1984, 3968) v, + [3968, 5632) w.
local two_assemblies_3mm = {
  local pitch = 3 * units.mm,
  local response_distance = 100 * units.mm,
  local nwires = [1984, 1984, 1664],
  local per_anode = nwires[0] + nwires[1] + nwires[2],
  anodes: [
    {
      ident: k,
      faces: [face(if k == 0 then +1 else -1, nwires, 2 * units.m, 2 * units.m, pitch, response_distance,
                   angle=60 * units.degree, half_length=2.5 * units.m, x0=(2 * k - 1) * 2 * units.m,
                   channel_start=[k * per_anode, k * per_anode + nwires[0], k * per_anode + nwires[0] + nwires[1]])],
    }
    for k in [0, 1]
  ],
  pitch: pitch,
  plane_gap: pitch,
  tick: 0.5 * units.us,
  readout_time: 1.7 * units.ms,
  drift_field: 500 * units.volt / units.cm,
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
  six_assemblies_wrapped: six_assemblies { anodes: [six_assemblies.assembly(k) for k in std.range(0, 5)] },
  wrapped_assembly(k, x=0):: six_assemblies.assembly(k, x),
  single_face_3mm: single_face_3mm,
  two_assemblies_3mm: two_assemblies_3mm,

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
  // `source`, a depo set source component, takes the place of the depo file;
  // with `electronics` the frames get the electronics noise and are digitised
  // (AddNoise, Digitizer) before they are written.
  // A detector of several anodes simulates each in a branch of its own
  // ("AnodePlane:anode<ident>"), joined in the AnodeSet "detector" that the
  // drifter, the electronics and the sink read.
  simulation_job(detector, depo_file, settings={}, drifter={}, seed=0, fluctuate=false, source=null,
                 electronics=false)::
    assert std.isBoolean(fluctuate) : 'simulation_job: fluctuate must be true or false, got ' + std.toString(fluctuate);
    assert std.isBoolean(electronics) : 'simulation_job: electronics must be true or false, got ' + std.toString(electronics);
    assert source == null || (std.isObject(source) && std.objectHas(source, 'type')) :
           'simulation_job: source must be a component (tv.component(...)) or null, got ' + std.toString(source);
    local multi = std.objectHas(detector, 'anodes');
    local anodes = if multi then [tv.component('AnodePlane', 'anode' + a.ident, a) for a in detector.anodes]
                   else [tv.component('AnodePlane', 'detector', { faces: detector.faces })];
    local anode = if multi then tv.component('AnodeSet', 'detector', { anodes: [tv.tn(a) for a in anodes] })
                  else anodes[0];
    local random = fluctuate || electronics;
    local rng = tv.component('Random', 'rng');
    local pitches = if std.objectHas(detector, 'pitches') then detector.pitches else [detector.pitch for p in [0, 1, 2]];
    local responses = [
      tv.component('ModelPlaneImpactResponse', ['u', 'v', 'w'][p], {
        plane: p,
        pitch: pitches[p],
        tick: detector.tick,
        nticks: 200,
        start: detector.response_distance,
      } + (if std.objectHas(detector, 'plane_gap') then { gap: detector.plane_gap } else {}))
      for p in [0, 1, 2]
    ];
    local depos = if source == null then tv.component('NpzDepoSource', 'depos', { filename: depo_file }) else source;
    local drift = tv.component('Drifter', '', {
      anode: tv.tn(anode),
      drift_speed: detector.drift_speed,
    } + (if fluctuate then { fluctuate: true, rng: tv.tn(rng) } else {}) + drifter);
    local sims = [
      tv.simulation(a, responses, if fluctuate then rng else null, {
        start_time: tv.readout_start(detector.response_distance, detector.drift_speed),
        readout_time: detector.readout_time,
        tick: detector.tick,
        drift_speed: detector.drift_speed,
      } + settings, name=if multi then a.name else '')
      for a in anodes
    ];
    local simulate = if multi then [tv.branches([[sim] for sim in sims])] else sims;
    local electronics_nodes = if electronics then [
      tv.component('AddNoise', 'noise', { anode: tv.tn(anode), rng: tv.tn(rng) }),
      tv.component('Digitizer', 'adc', { anode: tv.tn(anode) }),
    ] else [];
    local sink = tv.component('NpzFrameSink', 'frames', { filename: 'frames.npz', anode: tv.tn(anode) });
    tv.job(['TarvelGen', 'TarvelDuvIdoriv'],
           [tv.component('KokkosEnv')] + anodes + (if multi then [anode] else []) + (if random then [rng] else []) +
           responses + [depos, drift] + sims + electronics_nodes + [sink],
           [depos, drift] + simulate + electronics_nodes + [sink], seed=seed),
}
