"""A short analysis of a NACA 2412: inviscid and viscous (Re 1e6) lift, drag and moment over a few angles."""
import time

import _kestrane

points = _kestrane.generate_naca4(2412)
coords = [v for p in points for v in p]
alphas = [-4.0, -2.0, 0.0, 2.0, 4.0, 6.0, 8.0]
print(f"NACA 2412, {len(points)} points, Re = 1e6")
t0 = time.perf_counter()
polar = _kestrane.analyze_faithful_batch(coords, alphas, reynolds=1.0e6)
elapsed = time.perf_counter() - t0
print(f"{'alpha':>6} {'cl_inv':>8} {'cl':>8} {'cd':>9} {'cm':>8} {'xtr_up':>7} {'xtr_lo':>7} {'iter':>5}")
for alpha, r in zip(alphas, polar):
    inv = _kestrane.analyze_inviscid(coords, alpha)
    if not r["success"]:
        print(f"{alpha:6.1f} {inv['cl']:8.4f}  {r['error']}")
        continue
    flag = "" if r["converged"] else "  (not converged)"
    print(f"{alpha:6.1f} {inv['cl']:8.4f} {r['cl']:8.4f} {r['cd']:9.5f} {r['cm']:8.4f} "
          f"{r['x_tr_upper']:7.3f} {r['x_tr_lower']:7.3f} {r['iterations']:5d}{flag}")
print(f"viscous polar of {len(alphas)} angles in {elapsed * 1e3:.0f} ms")
