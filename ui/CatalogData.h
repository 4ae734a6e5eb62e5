#pragma once

#include <cstddef>

// The compiled catalogs built into the program, generated at build time from
// res/po by tools/make-catalogs.cmake; sorted by name.
struct EmbeddedCatalog
{
    const char* name; // as the .po file is named: "de", "pt_BR"
    const unsigned char* mo;
    std::size_t size;
};

extern const EmbeddedCatalog EMBEDDED_CATALOGS[];
extern const std::size_t EMBEDDED_CATALOG_COUNT;
