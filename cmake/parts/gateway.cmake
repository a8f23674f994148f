# The gateway benchmark reuses the scripted upstream and the client of the gateway's
# tests. The bench target is made after this file is read, so the sources are added
# once the whole tree has been processed.
function(palimar_gateway_bench_sources)
  if(TARGET palimar_bench)
    target_sources(palimar_bench PRIVATE
      ${CMAKE_SOURCE_DIR}/tests/gateway/fake_upstream.cpp
      ${CMAKE_SOURCE_DIR}/tests/gateway/test_config.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/test_ca.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/test_listener.cpp)
    target_include_directories(palimar_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/gateway
                               ${CMAKE_SOURCE_DIR}/tests)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL palimar_gateway_bench_sources)
