// Filled in with its feature; loading it does nothing yet.
