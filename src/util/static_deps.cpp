/*
 * Supplies the certificate-parsing definition libgit2 links against; it reads nothing and returns
 * zero.
 */
#include "util/static_deps.hpp"

extern "C" int mbedtls_x509_crt_parse_file(void*, const char*) { return 0; }
