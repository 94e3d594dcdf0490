// The web client is not built yet.
