// The XFCE back end's reads: what the copy of the channel says the shown
// workspace of the main monitor shows.
#include "desktop/xfce/XfconfImpl.h"

namespace platform::xfconf {

int XfconfDesktop::ShownWorkspace() const {
    gint64 n = 1;
    auto mode = fProperties.find(kSingleMode);
    bool single = mode == fProperties.end() || !integer_of(mode->second.get(), &n) || n != 0;
    if (!single) return fWorkspaces.CurrentDesktop();
    auto number = fProperties.find(kSingleNumber);
    if (number == fProperties.end() || !integer_of(number->second.get(), &n)) n = 0;
    return n < 0 || n > kMaxWorkspace ? 0 : (int)n;
}

// The workspaces the channel has, by monitor.
std::map<std::string, std::set<int>> XfconfDesktop::Layout() const {
    std::map<std::string, std::set<int>> layout;
    Place place;
    for (const auto &[property, value] : fProperties)
        if (parse_place(property, &place)) layout[place.monitor].insert(place.workspace);
    return layout;
}

bool XfconfDesktop::IntIs(const std::string &property, int want) const {
    auto found = fProperties.find(property);
    gint64 n;
    return found != fProperties.end() && integer_of(found->second.get(), &n) && n == want;
}

// Four doubles in [0, 1], the last (alpha) 1 in 8 bits.
bool XfconfDesktop::RgbaOf(const std::string &property, rgb_color *color) const {
    auto found = fProperties.find(property);
    if (found == fProperties.end()) return false;
    GVariant *array = found->second.get();
    if (!g_variant_is_of_type(array, G_VARIANT_TYPE("av")) || g_variant_n_children(array) != 4) return false;
    double v[4] = {0, 0, 0, 0};
    for (gsize i = 0; i < 4; i++) {
        GVariant *element = g_variant_get_child_value(array, i);
        GVariant *inner = g_variant_get_variant(element);
        bool ok = g_variant_is_of_type(inner, G_VARIANT_TYPE_DOUBLE);
        if (ok) v[i] = g_variant_get_double(inner);
        g_variant_unref(inner);
        g_variant_unref(element);
        if (!ok || !(v[i] >= 0.0 && v[i] <= 1.0)) return false;  // NaN too is refused
    }
    if (channel_byte(v[3]) != 255) return false;
    *color = {channel_byte(v[0]), channel_byte(v[1]), channel_byte(v[2]), 255};
    return true;
}

// The colour of the shown workspace, when every monitor shows the same solid
// one; fUnknown says why not otherwise.
void XfconfDesktop::WorkOutShown() {
    fDirty = false;
    fShownSolid = false;
    int workspace = ShownWorkspace();
    bool any = false;
    for (const auto &[monitor, workspaces] : Layout()) {
        rgb_color colour;
        const std::string where = "workspace " + std::to_string(workspace) + " of monitor " + printable(monitor);
        if (!IntIs(property_of(monitor, workspace, "image-style"), 0)) {
            fUnknown = where + " shows a picture (image-style is not 0)";
            return;
        }
        if (!IntIs(property_of(monitor, workspace, "color-style"), 0)) {
            fUnknown = where + " shows no solid colour (color-style is not 0)";
            return;
        }
        if (!RgbaOf(property_of(monitor, workspace, "rgba1"), &colour)) {
            fUnknown = "rgba1 of " + where + " is not an opaque colour";
            return;
        }
        if (any && !same_rgb(colour, fShown)) {
            fUnknown = "the monitors show different colours";
            return;
        }
        fShown = colour;
        any = true;
    }
    fShownSolid = any;
    if (!any) fUnknown = std::string("the channel ") + kChannel + " has no backdrop of any monitor yet";
}

Result<rgb_color> XfconfDesktop::Read() {
    std::lock_guard<std::mutex> lock(fMutex);
    // A write that waits for its turn is as good as made.
    rgb_color waiting;
    if (fPacer.Waiting(&waiting)) return waiting;
    if (fDirty) WorkOutShown();
    if (!fShownSolid) return Failure{fUnknown};
    return fShown;
}

}  // namespace platform::xfconf
