/*
 * Joins the archive's https address at compile time from the host macro.
 */
#include "download_address.h"

const char* const downloadAddress = "https://" MARLOWVANE_DOWNLOAD_HOST "/download/download/Marlowvane.zip";
