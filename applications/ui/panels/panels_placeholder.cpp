// The library's first sources arrive with the settings stack.
