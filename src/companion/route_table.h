#pragma once
// The phone's routes: the scope each needs, the text a device without it gets, and the
// desktop operation it calls with the arguments read from the checked body.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "companion/delegate.h"

namespace palimar::companion::routes {

struct Route {
  const char* method;
  const char* path;  // below /companion/v1/
  const char* scope;
  const char* refusal;
  // Reads the route's arguments from the checked body and calls the desktop's operation;
  // none for the routes served by the router itself.
  CompanionDelegate::Reply (*operation)(CompanionDelegate& desktop, const Json& body);
  uint16_t error_status;
};

// None for a method and path no route has.
const Route* find_route(std::string_view method, std::string_view below_prefix);

// The first of the names present in the body, whatever its type.
const Json* param(const Json& body, std::initializer_list<const char*> names);
// That one's text when it is a string, else empty.
std::string text_of(const Json& body, std::initializer_list<const char*> names);
// The paths of a list: its string items and the "path" of its objects.
std::vector<std::string> path_list(const Json* list);
// The entry a restore names: the body's "entry", else the body itself.
const Json& restored_entry(const Json& body);

}  // namespace palimar::companion::routes
