"""A short analysis: a NACA 2412 section and its inviscid lift and moment over a few angles."""
import _kestrane

points = _kestrane.generate_naca4(2412)
coords = [v for p in points for v in p]
print(f"NACA 2412, {len(points)} points")
print(f"{'alpha':>7} {'cl':>9} {'cm':>9}")
for alpha in (-4.0, -2.0, 0.0, 2.0, 4.0, 6.0, 8.0):
    r = _kestrane.analyze_inviscid(coords, alpha)
    print(f"{alpha:7.1f} {r['cl']:9.4f} {r['cm']:9.4f}")
