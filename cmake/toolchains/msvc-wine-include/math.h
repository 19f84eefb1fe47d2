/* Wine's <math.h>, and the declarations libc++'s <cmath> names that Wine's
 * lacks: long double forms (on this ABI the same as double), erfc and
 * nexttoward. Declared only: nothing built here calls them. */
#pragma once
#include_next <math.h>

#if defined(__cplusplus)
extern "C" {
#endif
double __cdecl erfc(double);
float __cdecl erfcf(float);
double __cdecl nexttoward(double, long double);
float __cdecl nexttowardf(float, long double);
long double __cdecl nexttowardl(long double, long double);
long double __cdecl frexpl(long double, int*);
long double __cdecl ldexpl(long double, int);
long double __cdecl modfl(long double, long double*);
int __cdecl ilogbl(long double);
long double __cdecl remquol(long double, long double, int*);
long double __cdecl scalbnl(long double, int);
long double __cdecl scalblnl(long double, long);
#define ZUPSYSODT_UNARY(name) long double __cdecl name(long double);
#define ZUPSYSODT_BINARY(name)                                                 \
  long double __cdecl name(long double, long double);
ZUPSYSODT_UNARY(acosl)
ZUPSYSODT_UNARY(asinl)
ZUPSYSODT_UNARY(atanl)
ZUPSYSODT_UNARY(ceill)
ZUPSYSODT_UNARY(cosl)
ZUPSYSODT_UNARY(coshl)
ZUPSYSODT_UNARY(expl)
ZUPSYSODT_UNARY(fabsl)
ZUPSYSODT_UNARY(floorl)
ZUPSYSODT_UNARY(logl)
ZUPSYSODT_UNARY(log10l)
ZUPSYSODT_UNARY(sinl)
ZUPSYSODT_UNARY(sinhl)
ZUPSYSODT_UNARY(sqrtl)
ZUPSYSODT_UNARY(tanl)
ZUPSYSODT_UNARY(tanhl)
ZUPSYSODT_UNARY(acoshl)
ZUPSYSODT_UNARY(asinhl)
ZUPSYSODT_UNARY(atanhl)
ZUPSYSODT_UNARY(cbrtl)
ZUPSYSODT_UNARY(erfl)
ZUPSYSODT_UNARY(erfcl)
ZUPSYSODT_UNARY(exp2l)
ZUPSYSODT_UNARY(expm1l)
ZUPSYSODT_UNARY(lgammal)
ZUPSYSODT_UNARY(log1pl)
ZUPSYSODT_UNARY(log2l)
ZUPSYSODT_UNARY(logbl)
ZUPSYSODT_UNARY(nearbyintl)
ZUPSYSODT_UNARY(tgammal)
ZUPSYSODT_BINARY(atan2l)
ZUPSYSODT_BINARY(fmodl)
ZUPSYSODT_BINARY(powl)
ZUPSYSODT_BINARY(fdiml)
ZUPSYSODT_BINARY(fmaxl)
ZUPSYSODT_BINARY(fminl)
ZUPSYSODT_BINARY(hypotl)
ZUPSYSODT_BINARY(nextafterl)
ZUPSYSODT_BINARY(remainderl)
#undef ZUPSYSODT_UNARY
#undef ZUPSYSODT_BINARY
#if defined(__cplusplus)
}
#endif
