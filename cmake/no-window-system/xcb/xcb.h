// Placed ahead of the system headers for the layers that must not know the window system
// (core/, chip/, app/): their code reaches it through platform.h and windowsystem.h only.
#error "this layer knows no window system: reach it through the platform interface"
