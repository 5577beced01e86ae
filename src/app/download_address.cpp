/*
 * Joins the build's host macro into the archive's HTTPS address at compile time.
 */
#include "install_run.h"

const char* const downloadAddress = "https://" MARLOWVANE_DOWNLOAD_HOST "/download/download/Marlowvane.zip";
