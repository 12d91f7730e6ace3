// The small detector's job with a second anode of the same planes, its
// channels from 1000, simulated in a branch of its own; the sink, naming no
// anode, writes the merged frame's channels.
local det = import 'detectors.libsonnet';
local tv = import 'tarvel.libsonnet';
local job = det.simulation_job(det.small, std.extVar('depos'));
local find(tn) = [c for c in job.components if tv.tn(c) == tn][0];
local anode = find('AnodePlane:detector');
local face = anode.data.faces[0];
local second = anode {
  name: 'second',
  data+: { ident: 1, faces: [face { planes: [face.planes[0] { channel_start: 1000 }] + face.planes[1:] }] },
};
local sim = find('DuvIdorivDepoTransform:');
local sim2 = sim { name: 'second', data+: { anode: tv.tn(second) } };
local sink = tv.component('NpzFrameSink', 'frames', { filename: 'frames.npz' });
job {
  components: [c for c in job.components if c.type != 'NpzFrameSink'] + [second, sim2, sink],
  pipeline: [job.pipeline[0], job.pipeline[1], tv.branches([[sim], [sim2]]), tv.tn(sink)],
}
