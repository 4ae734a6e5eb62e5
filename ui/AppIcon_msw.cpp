/*
 * Takes the icon from the executable's resources without asking for a particular size.
 */
#include "ui/AppIcon.h"

wxIcon LoadAppIcon()
{
    return wxIcon("mainicon", wxBITMAP_TYPE_ICO_RESOURCE, -1, -1);
}
