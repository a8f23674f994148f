#pragma once
// WebKit's helper processes link the same libraries as this program, and their dynamic
// loader repeats its work: each symbol a library binds is searched for through every
// library loaded before it. One library WebKit pulls in, the speech engine's largest
// voice, binds about 31,000 of its own symbols that way from some 80 places down the load
// order: in each helper about a quarter of the time before it can run. This program names
// the voice first among its own libraries (the build does that); the helpers get it
// preloaded, which puts it first in their load order as well.

#include <functional>
#include <string>
#include <string_view>

namespace palimar::desktop {

// Runs `start`, during which WebKit starts its helper processes, with the voice preloaded
// for them, unless the user preloads libraries of their own. The setting is in the
// environment only for the length of the call: nothing else this program starts inherits
// it. Called before the program's other threads run, as every change of the environment.
void start_web_processes(const std::function<void()>& start);

// The preload list for the libraries of `names` this process has loaded, by their paths;
// empty when it has none of them (or a path that a preload list cannot hold).
std::string preload_list(std::initializer_list<std::string_view> names);

}  // namespace palimar::desktop
