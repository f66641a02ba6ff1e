#pragma once

namespace tavlo::service {

// Started as root, the service gives up root for user and group 1000 before it
// touches the database; any failure ends the process with status 1.
void dropRoot();

}  // namespace tavlo::service
