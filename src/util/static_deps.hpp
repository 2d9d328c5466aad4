// What the program does for itself because the dependencies are linked into it (KESTROW_STATIC_DEPS): only
// what takes milliseconds off every hook run. Built into the `kestrow` program alone, never the library.
#pragma once

// libgit2, built with mbedTLS, parses the system's whole CA bundle inside git_libgit2_init, for HTTPS
// remotes this program never contacts (it reads local repositories only; its own HTTP goes through libcurl
// and OpenSSL). This definition takes the place of mbedTLS's for libgit2's one call, so no certificate is
// read: should an HTTPS transport of libgit2 ever be used, it has no trusted certificate and refuses every
// server. A hook run spends about 18 ms less on the processor, and 1 MiB less memory.
extern "C" int mbedtls_x509_crt_parse_file(void*, const char*);
