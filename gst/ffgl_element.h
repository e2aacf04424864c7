// The element types made for FFGL 2 libraries: a GL filter for an effect, a
// GL source for a source; parameters as properties, the plugin instantiated
// and driven on GStreamer's GL thread through the host core.
#pragma once
#include <glib-object.h>

#include "gst/library_scan.h"

namespace gstffgl {

// Registers the element type for `desc`, which must outlive the process's
// use of the type (it is never freed). 0 when GObject refuses the type.
GType registerElementType(LibraryDesc* desc);
// The same for a source library: a GL source element (ffgl_source.cpp).
GType registerSourceType(LibraryDesc* desc);

// The log callback given to every library: lines go to the "ffgl" debug
// category, and into the error of an instantiation that fails.
void FFGL_CALL pluginLog(char* line);

}  // namespace gstffgl
