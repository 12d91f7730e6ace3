local v = std.extVar('fuzz');
{ components: [{ type: v }, { type: v + '2', name: std.toString(1e3) }],
  pipeline: [v, v + '2:1000'], output: std.format('%s/%d', [v, 3]) }
