// Helpers for job files.
//
//   local tv = import 'tarvel.libsonnet';
//   local anode = tv.component('AnodePlane', 'anode', { ... });
//   local sim = tv.component('DuvIdorivDepoTransform', '', { anode: tv.tn(anode), ... });
//   tv.job(['TarvelGen', 'TarvelDuvIdoriv'], [env, anode, ..., sim, sink],
//          [source, drifter, sim, sink], seed=1234)
//
// Several anodes in one job: branches of the pipeline, each taking the depos
// of the element before, their frames merged into one for the element after
// (every channel in one branch only; the nodes run one branch after another):
//
//   tv.job(plugins, [env, anode0, anode1, ..., sim0, sim1, sink],
//          [source, drifter, tv.branches([[sim0], [sim1]]), sink])
{
  // One entry of a job's "components".
  component(type, name='', data={}):: { type: type, name: name, data: data },

  // The "type:name" by which pipelines and other components name a component.
  tn(comp):: comp.type + ':' + comp.name,

  // A job's "pipeline" from a list of components: source, function nodes, sink;
  // an element made by `branches` is kept as it is.
  pipeline(comps):: [if std.objectHas(c, 'branches') then c else self.tn(c) for c in comps],

  // A pipeline element of branches from lists of components, one list per
  // branch, each of function nodes (at least two branches, none empty).
  branches(lists):: { branches: [[$.tn(c) for c in list] for list in lists] },

  // The earliest time the drifter gives a depo created at time 0. It moves
  // every depo to the response plane, which lies response_distance before the
  // collection plane, at the time the charge would have passed it: a charge
  // created nearer the wires gets an earlier time there, down to
  // -response_distance / drift_speed (the simulation still gives such charge
  // its signal from its creation on).
  readout_start(response_distance, drift_speed):: -response_distance / drift_speed,

  // The simulation ("DuvIdorivDepoTransform") of anode with one response per
  // plane; its frames carry their events' numbers. Given a random source it
  // fluctuates the charge with per-event deviates: a new draw for every event,
  // the same at any thread count. `settings` adds or overrides keys
  // (start_time, readout_time, tick, ...).
  simulation(anode, responses, rng=null, settings={}, name='')::
    $.component('DuvIdorivDepoTransform', name, {
      anode: $.tn(anode),
      pirs: [$.tn(r) for r in responses],
      frame_idents: 'event',
    } + (if rng == null then {} else { fluctuate: true, rng: $.tn(rng), deviates: 'per-event' })
      + settings),

  // A whole job. `components` lists every component in the order they are made
  // and configured (so put what others refer to, and "KokkosEnv", first);
  // `pipeline` lists the nodes each event runs through, and any `branches`.
  job(plugins, components, pipeline, seed=0, output=null)::
    { plugins: plugins, seed: seed, components: components, pipeline: $.pipeline(pipeline) }
    + (if output == null then {} else { output: output }),
}
