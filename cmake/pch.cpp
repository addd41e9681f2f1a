// Empty: the target it belongs to only exists to build the precompiled header every library and
// program target reuses.
