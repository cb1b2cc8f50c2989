// The seven loader variables, reached at the Variables area start that the image was linked with.
#pragma once

#include "image/memory_map.h"
#include "platform/platform.h"

inline LoaderVariables& loader_variables() {
    return *platform::at<LoaderVariables>(platform::linked_variables_start());
}
