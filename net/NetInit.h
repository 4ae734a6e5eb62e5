#pragma once

// Prepares the HTTP transport. Call once on the main thread before the first
// request and before any worker thread exists; later calls do nothing.
void NetInitialize();
