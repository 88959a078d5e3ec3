# Precompiled headers. Nearly every file of the core includes nlohmann/json (through the error
# type) and the same standard headers, and every test file GoogleTest too: a clean build parses
# them once per header set instead of once per file. Each set is compiled once, by the first
# target that uses it; every later target of the set reuses that one, which needs the same
# compile flags (the same warnings, language level and sanitizers; macros the headers do not read
# may differ). CMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them.
set(TAMSOREL_PCH_CORE
  <nlohmann/json.hpp>
  <algorithm> <atomic> <condition_variable> <cstdint> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <unordered_map> <variant> <vector>)
set(TAMSOREL_PCH_TESTS ${TAMSOREL_PCH_CORE} <gtest/gtest.h> <gmock/gmock.h>)

# tamsorel_use_pch(SET TARGET): TARGET gets the headers of SET (CORE or TESTS) from the
# set's one precompiled header.
function(tamsorel_use_pch set target)
  get_property(owner GLOBAL PROPERTY TAMSOREL_PCH_OWNER_${set})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${TAMSOREL_PCH_${set}})
    set_property(GLOBAL PROPERTY TAMSOREL_PCH_OWNER_${set} ${target})
  endif()
endfunction()
