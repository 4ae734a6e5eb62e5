#pragma once

// TCP ports on 127.0.0.1, for servers a test starts beside it.

// A port nothing listens on at the moment of asking.
int FreePort();
// Whether something accepts connections on it.
bool Listening(int port);
// Waits up to ten seconds for that.
bool WaitUntilListening(int port);
