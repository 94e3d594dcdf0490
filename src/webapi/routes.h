#pragma once
// The routes of the web API and of the web client's files.
namespace zz::httpapi {

struct Handler;

// Adds the web API's routes to the handler's router; called once while the
// handler is built, before serving starts.
void registerRoutes(Handler& h);

}  // namespace zz::httpapi
