# Libraries of the Windows build. The header-only ones are the build machine's
# Debian packages, seen through a folder that holds only them (the rest of
# /usr/include is Linux's and must stay out of reach); libgcrypt is Debian's
# mingw-w64 build, linked statically.
set(QUILLON_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${QUILLON_HOST_HEADERS}")
foreach(entry nlohmann httplib.h stb)
  if(NOT EXISTS "/usr/include/${entry}")
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/deps.sh")
  endif()
  file(CREATE_LINK "/usr/include/${entry}" "${QUILLON_HOST_HEADERS}/${entry}" SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${QUILLON_HOST_HEADERS}")

# On Linux the stb functions come compiled in Debian's libstb; here they are
# compiled from the same headers.
file(WRITE "${CMAKE_BINARY_DIR}/stb_functions.c"
  "#define STB_IMAGE_IMPLEMENTATION\n#include <stb_image.h>\n"
  "#define STB_IMAGE_WRITE_IMPLEMENTATION\n#include <stb_image_write.h>\n")
enable_language(C)
add_library(quillon_stb STATIC "${CMAKE_BINARY_DIR}/stb_functions.c")
target_include_directories(quillon_stb SYSTEM PUBLIC "${QUILLON_HOST_HEADERS}/stb")
add_library(PkgConfig::STB INTERFACE IMPORTED)
target_link_libraries(PkgConfig::STB INTERFACE quillon_stb)

# cpp-httplib on Winsock.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE "${QUILLON_HOST_HEADERS}")
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

find_library(QUILLON_GCRYPT_LIB NAMES libgcrypt.a REQUIRED)
find_library(QUILLON_GPG_ERROR_LIB NAMES libgpg-error.a REQUIRED)
find_path(QUILLON_GCRYPT_INCLUDE gcrypt.h REQUIRED)
add_library(PkgConfig::GCRYPT INTERFACE IMPORTED)
target_include_directories(PkgConfig::GCRYPT SYSTEM INTERFACE "${QUILLON_GCRYPT_INCLUDE}")
target_link_libraries(PkgConfig::GCRYPT INTERFACE "${QUILLON_GCRYPT_LIB}" "${QUILLON_GPG_ERROR_LIB}" ws2_32)

# Windows headers as the platform code expects them: wide-character APIs, no
# min/max macros, Windows 10 and later.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
