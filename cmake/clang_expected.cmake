# libstdc++ 12 declares std::expected only when __cpp_concepts is 202002L.
# Clang 16 and later handle what <expected> needs (conditionally trivial
# special members) but still announce 201907L, so the macro is raised for
# them when that alone makes <expected> usable.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  include(CheckCXXSourceCompiles)
  set(zz_expected_probe "
    #include <expected>
    #include <string>
    std::expected<int, std::string> f(int x) {
      if (x) return x;
      return std::unexpected<std::string>(\"no\");
    }
    int main(int argc, char**) { return f(argc) ? 0 : 1; }")
  set(CMAKE_REQUIRED_FLAGS -std=c++2b)
  check_cxx_source_compiles("${zz_expected_probe}" ZZ_HAVE_EXPECTED)
  if(NOT ZZ_HAVE_EXPECTED)
    set(CMAKE_REQUIRED_FLAGS "-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L")
    check_cxx_source_compiles("${zz_expected_probe}" ZZ_HAVE_EXPECTED_RAISED)
    if(NOT ZZ_HAVE_EXPECTED_RAISED)
      message(FATAL_ERROR "std::expected is unusable with this clang and libstdc++: use clang 16 or later")
    endif()
    add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
  endif()
  unset(CMAKE_REQUIRED_FLAGS)
endif()
