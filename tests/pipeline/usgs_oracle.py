"""Where a grid puts its pixels, by an oracle that shares nothing with the programs: GDAL's
importFromUSGS (packed-DMS angles) builds the coordinate system from the projection, zone,
spheroid and parameters the grid stores; PROJ inverts both the grid's lattice positions and the
GeoTIFF's own positions of the same pixels, each to longitude and latitude on its own datum.

    python3 usgs_oracle.py '{"tif": ..., "proj": 3, "zone": 0, "sphere": 8,
                             "params": [13 numbers], "ul": [x, y], "lr": [x, y], "n": 11}'

or with "proj4": "+proj=..." in place of proj, zone, sphere and params: the grid's system as
PROJ parameters, its corners in its own units (degrees, not packed, when geographic).

Prints {"worst":[metres],"at":[i,j],"srs":"..."}: the largest distance over the n x n lattice
upper-left + (i, j) (lower-right - upper-left) / (n - 1) of the grid, which the north-up GeoTIFF
has at pixel (i (width - 1), j (height - 1)) / (n - 1); exits 1 with a message when GDAL
refuses something.

With "given": {"name": [[column, row, longitude, latitude], ...], ...}, positions another reader
gave for pixels of the grid (as GCTP computes them), it adds "name":[metres] for each: the
largest distance from the GeoTIFF's own positions of those pixels.
"""
import json
import math
import sys

from osgeo import gdal, osr

gdal.UseExceptions()
osr.UseExceptions()


def to_degrees(srs):
    """Inverse projection of srs to longitude, latitude on its own datum (none when geographic)."""
    srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    if not srs.IsProjected():
        return lambda x, y: (x, y)
    geographic = srs.CloneGeogCS()
    geographic.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    transform = osr.CoordinateTransformation(srs, geographic)
    return lambda x, y: transform.TransformPoint(x, y)[:2]


def metres_apart(a, b):
    """Distance of two nearby longitude, latitude pairs on the mean sphere."""
    radius = 6371008.8
    dlon = (a[0] - b[0] + 180) % 360 - 180
    lat = math.radians((a[1] + b[1]) / 2)
    return radius * math.hypot(math.radians(dlon) * math.cos(lat), math.radians(a[1] - b[1]))


def main():
    req = json.loads(sys.argv[1])
    tif = gdal.Open(req["tif"])
    gt = tif.GetGeoTransform()
    if gt[1] <= 0 or gt[5] >= 0 or gt[2] != 0 or gt[4] != 0:
        sys.exit("the GeoTIFF is not stored north up: " + str(gt))
    width, height = tif.RasterXSize, tif.RasterYSize
    own = to_degrees(tif.GetSpatialRef())

    grid_srs = osr.SpatialReference()
    if "proj4" in req:   # the grid's system as PROJ parameters, its corners in its units
        grid_srs.ImportFromProj4(req["proj4"])
    else:
        params = (list(req["params"]) + [0.0] * 15)[:15]
        grid_srs.ImportFromUSGS(req["proj"], req["zone"], params, req["sphere"])
    grid = to_degrees(grid_srs)
    ul, lr = list(req["ul"]), list(req["lr"])
    if "proj4" not in req and req["proj"] == 0:   # a geographic grid's corners are packed DMS too
        ul = [gdal.PackedDMSToDec(v) for v in ul]
        lr = [gdal.PackedDMSToDec(v) for v in lr]

    n = req.get("n", 11)
    worst, at = -1.0, None
    for j in range(n):
        for i in range(n):
            gx = ul[0] + i * (lr[0] - ul[0]) / (n - 1)
            gy = ul[1] + j * (lr[1] - ul[1]) / (n - 1)
            col, row = i * (width - 1) / (n - 1), j * (height - 1) / (n - 1)
            tx, ty = gt[0] + col * gt[1], gt[3] + row * gt[5]
            d = metres_apart(grid(gx, gy), own(tx, ty))
            if not math.isfinite(d):
                d = math.inf
            if d > worst:
                worst, at = d, [i, j]
    result = {"worst": [worst], "at": at, "srs": grid_srs.ExportToProj4()}
    for name, points in req.get("given", {}).items():
        given = -1.0
        for col, row, lon, lat in points:
            d = metres_apart((lon, lat), own(gt[0] + col * gt[1], gt[3] + row * gt[5]))
            given = max(given, d if math.isfinite(d) else math.inf)
        result[name] = [given]
    print(json.dumps(result, separators=(",", ":")))


if __name__ == "__main__":
    try:
        main()
    except RuntimeError as e:
        sys.exit("GDAL: " + str(e))
