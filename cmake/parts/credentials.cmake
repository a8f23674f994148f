# The keyring (Secret Service through libsecret) holds tokens, keys and device secrets.
pkg_check_modules(PALIMAR_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(palimar_platform PUBLIC PkgConfig::PALIMAR_SECRET)
