local units = import 'units.jsonnet';
{ components: [], pipeline: [], seed: units.mm }
