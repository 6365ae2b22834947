// A screen header, for the include check's own test: the command line must not reach it.
#pragma once
