// A small job for the installed app: one face, responses from the file the
// consumer wrote (-V responses=FILE), one track, frames to frames.npz.
local units = import 'units.jsonnet';
local tv = import 'tarvel.libsonnet';

local pitch = 5 * units.mm;
local anode = tv.component('AnodePlane', 'a', { faces: [{
  response_plane: 100 * units.mm,
  sensitive: [[15 * units.mm, -100 * units.mm, -100 * units.mm], [1 * units.m, 100 * units.mm, 100 * units.mm]],
  planes: [{ angle: (1 - p) * 0.6, pitch: pitch, nwires: 40, x: (3 - p) * pitch } for p in [0, 1, 2]],
}] });
local pirs = [tv.component('PlaneImpactResponse', 'p' + p, { filename: std.extVar('responses'), plane: p })
              for p in [0, 1, 2]];
local tracks = tv.component('TrackDepos', 't', {
  tracks: [{ start: [200 * units.mm, -50 * units.mm, -50 * units.mm], end: [300 * units.mm, 50 * units.mm, 50 * units.mm] }],
});
local sim = tv.component('DuvIdorivDepoTransform', '', {
  anode: tv.tn(anode), pirs: [tv.tn(r) for r in pirs], readout_time: 100 * units.us,
});
local sink = tv.component('NpzFrameSink', 'out', { filename: 'frames.npz', anode: tv.tn(anode) });

tv.job(['TarvelGen', 'TarvelDuvIdoriv'], [tv.component('KokkosEnv'), anode] + pirs + [tracks, sim, sink],
       [tracks, sim, sink], seed=1)
