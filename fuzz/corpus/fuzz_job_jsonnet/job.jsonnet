// Locals, functions and comprehensions, as the job library writes them.
local component(type, name='', data={}) = { type: type, name: name, data: data };
local tn(c) = if c.name == '' then c.type else c.type + ':' + c.name;
local pirs = [component('PlaneImpactResponse', 'p' + p, { plane: p }) for p in [0, 1, 2]];
local src = component('TrackDepos', 't', { tracks: [{ start: [0, 0, 0], end: [1, 2, 3] }] });
local sink = component('NpzFrameSink', 'out', { filename: 'frames.npz' });
{
  plugins: ['TarvelGen'],
  seed: std.length(pirs) * 7,
  components: pirs + [src, sink],
  pipeline: [tn(src), tn(sink)],
}
