# The companion's pairing codes are drawn from libqrencode's module matrix.
pkg_check_modules(PALIMAR_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_link_libraries(palimar_companion PUBLIC PkgConfig::PALIMAR_QRENCODE)

# The public relay a build offers when the user sets none; empty: no built-in relay, so
# nothing dials out unless the user configures an address.
set(PALIMAR_PUBLIC_RELAY_BASE "" CACHE STRING "Built-in public relay base URL (empty: none)")
if(PALIMAR_PUBLIC_RELAY_BASE)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/companion/remote_relay.cpp PROPERTIES
    COMPILE_DEFINITIONS "PALIMAR_PUBLIC_RELAY_BASE=\"${PALIMAR_PUBLIC_RELAY_BASE}\"")
endif()

# The CA a build carries as an extra trust anchor for its relay (base64 of a PEM text);
# empty: the system's roots alone.
set(PALIMAR_RELAY_CA_CERTIFICATE "" CACHE STRING "Relay CA certificate, base64 of PEM (empty: none)")
if(PALIMAR_RELAY_CA_CERTIFICATE)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/companion/relay_client_tls.cpp PROPERTIES
    COMPILE_DEFINITIONS "PALIMAR_RELAY_CA_CERTIFICATE=\"${PALIMAR_RELAY_CA_CERTIFICATE}\"")
endif()
