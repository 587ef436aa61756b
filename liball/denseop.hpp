// The dense matrix module: every family of liball::denseop in one include.
#pragma once

#include "liball/denseop_blocks.hpp"
#include "liball/denseop_chol.hpp"
#include "liball/denseop_eigen.hpp"
#include "liball/denseop_general.hpp"
#include "liball/denseop_packed.hpp"
#include "liball/denseop_posdef.hpp"
