# The Windows side of the build (cross-built; see cmake/toolchain-mingw64.cmake).
# Everything of src/platform/win32 that the back end does not hold itself.
file(GLOB QUILLON_WIN32_SOURCES CONFIGURE_DEPENDS src/platform/win32/*.cpp)
list(FILTER QUILLON_WIN32_SOURCES EXCLUDE REGEX "(files_win32|thread_name_win32|http_transport_winhttp|wide_text_win32)\\.cpp$")
if(QUILLON_WIN32_SOURCES)
  add_library(quillon_platform_win32 STATIC ${QUILLON_WIN32_SOURCES})
  target_link_libraries(quillon_platform_win32 PUBLIC quillon_backend d3d11 dxgi gdi32 user32 PRIVATE quillon_warnings)
endif()

# The game stand-in as a Win32 window, for the tests under Wine.
include(${PROJECT_SOURCE_DIR}/tools/game-sim/CMakeLists_win32.cmake)

if(QUILLON_TESTS)
  # Tests run under Wine, in a prefix that lives and dies with this build folder.
  set(CMAKE_CROSSCOMPILING_EMULATOR bash "${PROJECT_SOURCE_DIR}/scripts/wine-run.sh" "${CMAKE_BINARY_DIR}/wine-prefix")
  enable_testing()
  add_subdirectory(tests)
endif()
