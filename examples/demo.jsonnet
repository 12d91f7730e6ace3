// The demo job: two tracks in a two-faced anode of three wire planes per face,
// simulated to frames of every channel, with electronics noise, digitised to
// ADC counts and written to <output>/frames.npz.
//
//   tarvel -c examples/demo.jsonnet -o out/demo
//   python3 examples/plot_frames.py out/demo/frames.npz
local units = import 'units.jsonnet';
local tv = import 'tarvel.libsonnet';

local pitch = 4.7 * units.mm;
local tick = 0.5 * units.us;
local drift_speed = 1.6 * units.mm / units.us;
local half_height = 700 * units.mm;  // the wires span y and z in [-700, 700] mm
local drift_length = 2.5 * units.m;
// The field responses start 10 cm before the collection plane.
local response_distance = 100 * units.mm;

// One face: u, v, w spaced by a pitch, in the order drifting electrons meet
// them; `side` is +1 for the face reading x > 0, -1 for the other.
local face(side) = {
  local wire_x(i) = side * (5 * units.mm + (2 - i) * pitch),
  // From the collection plane into the drift volume: charge behind the planes is not read.
  sensitive: [[if side > 0 then wire_x(2) else -drift_length, -half_height, -half_height],
               [if side > 0 then drift_length else wire_x(2), half_height, half_height]],
  response_plane: wire_x(2) + side * response_distance,
  planes: [
    { angle: 35.7 * units.degree, pitch: pitch, nwires: 420, x: wire_x(0) },
    { angle: -35.7 * units.degree, pitch: pitch, nwires: 420, x: wire_x(1) },
    { angle: 0, pitch: pitch, nwires: 300, x: wire_x(2) },
  ],
};

local env = tv.component('KokkosEnv');
local anode = tv.component('AnodePlane', 'demo', { faces: [face(+1), face(-1)] });
local rng = tv.component('Random', 'rng');

// Responses computed from the wire geometry, shaped by the electronics.
local responses = [
  tv.component('ModelPlaneImpactResponse', name, {
    plane: index,
    pitch: pitch,
    tick: tick,
    nticks: 200,
    gain: 14 * units.mV / units.fC,
    shaping: 2 * units.us,
    start: response_distance,
  })
  for index in [0, 1, 2]
  for name in [['u', 'v', 'w'][index]]
];

local tracks = tv.component('TrackDepos', 'tracks', {
  tracks: [
    // A muon-like track through both faces.
    { start: [-2.2 * units.m, 600 * units.mm, -600 * units.mm], end: [2.2 * units.m, -500 * units.mm, 550 * units.mm] },
    // A shorter, denser one, proton-like, in the face at x > 0.
    { start: [1.2 * units.m, -300 * units.mm, 100 * units.mm], end: [1.35 * units.m, -150 * units.mm, 250 * units.mm], dedx: 6 * units.MeV / units.cm },
  ],
  nevents: 2,
});

local drifter = tv.component('Drifter', '', {
  anode: tv.tn(anode),
  drift_speed: drift_speed,
  fluctuate: true,
  rng: tv.tn(rng),
});

// Fluctuated per event (see tarvel.libsonnet).
local sim = tv.simulation(anode, responses, rng, {
  // From the earliest time the drifter gives a depo made at t = 0.
  start_time: tv.readout_start(response_distance, drift_speed),
  readout_time: 3 * units.ms,
  tick: tick,
  drift_speed: drift_speed,
  // The charge on each wire before the field response, written beside the frames.
  truth: true,
});

// The electronics after the wires: noise (the shaped white noise of the
// amplifier, 1.5 / 1.5 / 1.2 mV RMS per plane), then 12-bit ADC counts, over
// the simulation's readout window (as the sink's frames).
local noise = tv.component('AddNoise', 'noise', { anode: tv.tn(anode), rng: tv.tn(rng) });
local adc = tv.component('Digitizer', 'adc', { anode: tv.tn(anode) });

local sink = tv.component('NpzFrameSink', 'frames', { filename: 'frames.npz', anode: tv.tn(anode) });

tv.job(['TarvelGen', 'TarvelDuvIdoriv'],
       [env, anode, rng] + responses + [tracks, drifter, sim, noise, adc, sink],
       [tracks, drifter, sim, noise, adc, sink],
       seed=1234, output='out/demo')
