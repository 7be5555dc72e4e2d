// The loadable GenTL module: its exported functions come from the producer framework, its
// modules from the virtual camera. Nothing of its own lives here.
