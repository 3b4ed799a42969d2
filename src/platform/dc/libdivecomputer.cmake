# libdivecomputer, when it is installed (scripts/deps.sh builds it where the distribution has no
# package): the device layer's driver for every family opens the library's devices through
# THLibdivecomputer.cpp, the one file that includes its headers. Without it the build goes on,
# and a download from those computers says that the library is missing.
option(THALVON_LIBDIVECOMPUTER "Read dive computers through libdivecomputer when it is installed" ON)
set(th_libdivecomputer_bridge ${CMAKE_SOURCE_DIR}/src/platform/dc/THLibdivecomputer.cpp)
if(THALVON_LIBDIVECOMPUTER)
  pkg_check_modules(LIBDIVECOMPUTER IMPORTED_TARGET "libdivecomputer>=0.9")
endif()
if(THALVON_LIBDIVECOMPUTER AND LIBDIVECOMPUTER_FOUND)
  message(STATUS "Dive computers are read through libdivecomputer ${LIBDIVECOMPUTER_VERSION}")
  target_link_libraries(th_platform PRIVATE PkgConfig::LIBDIVECOMPUTER)
  set_property(SOURCE ${th_libdivecomputer_bridge} APPEND PROPERTY COMPILE_DEFINITIONS
               THALVON_HAVE_LIBDIVECOMPUTER=1)
else()
  message(STATUS "libdivecomputer was not found: downloads from most dive computers will say it is missing")
endif()
