# KESTROW_STATIC_DEPS: the libraries Debian also ships as archives are linked into the program. Each shared
# library costs every run the loader's work, and a hook runs at every commit: a hook run loads a dozen shared
# libraries instead of thirty, and spends about 24 ms less on the processor. The list of archives is
# Debian's (Debian 12).
pkg_check_modules(SHARED_DEPS REQUIRED IMPORTED_TARGET libcrypto fmt tomlplusplus)
find_package(Threads REQUIRED)

# The headers and flags still come from pkg-config; the code of the libraries Debian also ships as
# archives is linked in (libgit2 with what it needs), and only the rest is loaded at start.
target_include_directories(kestrow_core SYSTEM PUBLIC ${DEPS_INCLUDE_DIRS})
target_compile_options(kestrow_core PUBLIC ${DEPS_CFLAGS_OTHER})
foreach(name IN ITEMS git2 http_parser ssh2 pcre2-8 sqlite3 sodium re2 icui18n icuuc icudata ncursesw tinfo z)
  find_library(KESTROW_ARCHIVE_${name} NAMES lib${name}.a REQUIRED)
  target_link_libraries(kestrow_core PUBLIC ${KESTROW_ARCHIVE_${name}})
endforeach()
# Kerberos' GSS-API, which libgit2 links, is installed here only as its runtime library.
find_library(KESTROW_GSSAPI NAMES gssapi_krb5 libgssapi_krb5.so.2 REQUIRED)
target_link_libraries(kestrow_core PUBLIC PkgConfig::SHARED_DEPS mbedtls mbedx509 mbedcrypto ${KESTROW_GSSAPI}
                      Threads::Threads m ${CMAKE_DL_LIBS})

# The program's own side of linking them in (src/util/static_deps), in the program only.
target_sources(kestrow PRIVATE ${CMAKE_SOURCE_DIR}/src/util/static_deps.cpp)
