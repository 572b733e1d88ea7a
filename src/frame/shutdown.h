// Ends, in the fixed shut-down order, every family that is still initialised.
#pragma once

void EndInitialisedFamilies();
