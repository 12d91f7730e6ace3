// Helpers for job files.
//
//   local tv = import 'tarvel.libsonnet';
//   local anode = tv.component('AnodePlane', 'anode', { ... });
//   local sim = tv.component('DuvIdorivDepoTransform', '', { anode: tv.tn(anode), ... });
//   tv.job(['TarvelGen', 'TarvelDuvIdoriv'], [env, anode, ..., sim, sink],
//          [source, drifter, sim, sink], seed=1234)
{
  // One entry of a job's "components".
  component(type, name='', data={}):: { type: type, name: name, data: data },

  // The "type:name" by which pipelines and other components name a component.
  tn(comp):: comp.type + ':' + comp.name,

  // A job's "pipeline" from a list of components: source, function nodes, sink.
  pipeline(comps):: [self.tn(c) for c in comps],

  // A whole job. `components` lists every component in the order they are made
  // and configured (so put what others refer to, and "KokkosEnv", first);
  // `pipeline` lists the nodes each event runs through.
  job(plugins, components, pipeline, seed=0, output=null)::
    { plugins: plugins, seed: seed, components: components, pipeline: $.pipeline(pipeline) }
    + (if output == null then {} else { output: output }),
}
