-- The coordinate system tables rastdump is built with, from PROJ's database (proj.db):
--   sqlite3 -readonly proj.db ".output crs_tables.inc" ".read crs_tables.sql"
-- Macros of C++ initialiser rows, NULL_SHIFT_DATUMS, METRE_TWINS and REPLACEMENTS (crs_tables.cpp).

-- Datums a grid carries as WGS 84: on the GRS 80 or WGS 84 ellipsoid, at Greenwich, and linked
-- to WGS 84 by null transformations of accuracy 4 m or better (NAD83's own is 4 m). A null
-- transformation is a Helmert transformation (EPSG's, or PROJ's between a datum ensemble and
-- its members) that is not deprecated, has a known accuracy, and whose parameters and rates
-- are all zero; the link is one such, or two through another datum on the same ellipsoids, or
-- two transformations from or to one datum with the same parameters, which cancel. EPSG's
-- "Not specified (based on ...)" datums on these ellipsoids are the user-defined datum by
-- another name, and go with it.
CREATE TEMP VIEW ours AS
SELECT code, name FROM geodetic_datum
WHERE auth_name = 'EPSG' AND ellipsoid_auth_name = 'EPSG' AND ellipsoid_code IN (7019, 7030)
  AND prime_meridian_auth_name = 'EPSG' AND prime_meridian_code = 8901;

CREATE TEMP VIEW op AS
SELECT h.*, s.datum_code AS sd, t.datum_code AS td,
       h.tx = 0 AND h.ty = 0 AND h.tz = 0 AND coalesce(h.rx, 0) = 0 AND coalesce(h.ry, 0) = 0
       AND coalesce(h.rz, 0) = 0 AND coalesce(h.scale_difference, 0) = 0 AND coalesce(h.rate_tx, 0) = 0
       AND coalesce(h.rate_ty, 0) = 0 AND coalesce(h.rate_tz, 0) = 0 AND coalesce(h.rate_rx, 0) = 0
       AND coalesce(h.rate_ry, 0) = 0 AND coalesce(h.rate_rz, 0) = 0
       AND coalesce(h.rate_scale_difference, 0) = 0 AS null_shift
FROM helmert_transformation_table h
JOIN geodetic_crs s ON s.auth_name = h.source_crs_auth_name AND s.code = h.source_crs_code
JOIN geodetic_crs t ON t.auth_name = h.target_crs_auth_name AND t.code = h.target_crs_code
WHERE h.auth_name IN ('EPSG', 'PROJ') AND h.deprecated = 0 AND h.accuracy IS NOT NULL
  AND s.datum_auth_name = 'EPSG' AND t.datum_auth_name = 'EPSG' AND s.datum_code <> t.datum_code
  AND s.datum_code IN (SELECT code FROM ours) AND t.datum_code IN (SELECT code FROM ours);

CREATE TEMP VIEW edge AS
SELECT sd AS a, td AS b, accuracy FROM op WHERE null_shift
UNION ALL SELECT td, sd, accuracy FROM op WHERE null_shift;

CREATE TEMP VIEW link AS
SELECT a, b, accuracy FROM edge
UNION ALL
SELECT e1.a, e2.b, e1.accuracy + e2.accuracy FROM edge e1 JOIN edge e2 ON e2.a = e1.b AND e2.b <> e1.a
UNION ALL
SELECT x.td, y.td, x.accuracy + y.accuracy FROM op x JOIN op y
  ON x.sd = y.sd AND x.td <> y.td AND x.method_code = y.method_code AND NOT x.null_shift
  AND x.tx IS y.tx AND x.ty IS y.ty AND x.tz IS y.tz AND x.rx IS y.rx AND x.ry IS y.ry AND x.rz IS y.rz
  AND x.scale_difference IS y.scale_difference AND x.rate_tx IS y.rate_tx AND x.rate_ty IS y.rate_ty
  AND x.rate_tz IS y.rate_tz AND x.rate_rx IS y.rate_rx AND x.rate_ry IS y.rate_ry AND x.rate_rz IS y.rate_rz
  AND x.rate_scale_difference IS y.rate_scale_difference AND x.epoch IS y.epoch
  AND x.translation_uom_code IS y.translation_uom_code AND x.rotation_uom_code IS y.rotation_uom_code
UNION ALL
SELECT x.sd, y.sd, x.accuracy + y.accuracy FROM op x JOIN op y
  ON x.td = y.td AND x.sd <> y.sd AND x.method_code = y.method_code AND NOT x.null_shift
  AND x.tx IS y.tx AND x.ty IS y.ty AND x.tz IS y.tz AND x.rx IS y.rx AND x.ry IS y.ry AND x.rz IS y.rz
  AND x.scale_difference IS y.scale_difference AND x.rate_tx IS y.rate_tx AND x.rate_ty IS y.rate_ty
  AND x.rate_tz IS y.rate_tz AND x.rate_rx IS y.rate_rx AND x.rate_ry IS y.rate_ry AND x.rate_rz IS y.rate_rz
  AND x.rate_scale_difference IS y.rate_scale_difference AND x.epoch IS y.epoch
  AND x.translation_uom_code IS y.translation_uom_code AND x.rotation_uom_code IS y.rotation_uom_code;

SELECT '#define NULL_SHIFT_DATUMS \';
SELECT printf('    {%d, "%s"}, \', code, replace(name, '"', '\"')) FROM ours
WHERE code = 6326 OR name LIKE 'Not specified (based on %'
   OR code IN (SELECT a FROM link WHERE b = 6326 AND accuracy <= 4)
ORDER BY code;
SELECT '';

-- Projected systems in US survey feet or international feet with a twin in metres: the same
-- geodetic system and method, every parameter the same, lengths in metres within a millimetre,
-- axes east and north in metres; the twin's coordinates are the feet system's converted.
CREATE TEMP VIEW param AS
SELECT auth_name, code, n, pcode, value, uom FROM (
  SELECT auth_name, code, 1 AS n, param1_code AS pcode, param1_value AS value, param1_uom_code AS uom FROM conversion_table
  UNION ALL SELECT auth_name, code, 2, param2_code, param2_value, param2_uom_code FROM conversion_table
  UNION ALL SELECT auth_name, code, 3, param3_code, param3_value, param3_uom_code FROM conversion_table
  UNION ALL SELECT auth_name, code, 4, param4_code, param4_value, param4_uom_code FROM conversion_table
  UNION ALL SELECT auth_name, code, 5, param5_code, param5_value, param5_uom_code FROM conversion_table
  UNION ALL SELECT auth_name, code, 6, param6_code, param6_value, param6_uom_code FROM conversion_table
  UNION ALL SELECT auth_name, code, 7, param7_code, param7_value, param7_uom_code FROM conversion_table)
WHERE pcode IS NOT NULL;

-- Each parameter in metres, degrees or unity; sexagesimal DMS (DDD.MMSSsss) taken apart.
CREATE TEMP TABLE plain AS
SELECT p.auth_name, p.code, p.pcode,
       CASE WHEN p.uom = 9110 THEN
              (CASE WHEN p.value < 0 THEN -1 ELSE 1 END) *
              (CAST(abs(p.value) AS INTEGER)
               + CAST(round((abs(p.value) - CAST(abs(p.value) AS INTEGER)) * 100, 6) AS INTEGER) / 60.0
               + (round((abs(p.value) - CAST(abs(p.value) AS INTEGER)) * 100, 6)
                  - CAST(round((abs(p.value) - CAST(abs(p.value) AS INTEGER)) * 100, 6) AS INTEGER)) * 100 / 3600.0)
            WHEN u.type = 'angle' THEN p.value * u.conv_factor / 0.0174532925199433
            ELSE p.value * coalesce(u.conv_factor, 1) END AS value,
       u.type
FROM param p JOIN unit_of_measure u ON u.auth_name = 'EPSG' AND u.code = p.uom;
CREATE INDEX plain_idx ON plain(auth_name, code, pcode);

CREATE TEMP VIEW cs_unit AS
SELECT a.coordinate_system_auth_name AS auth_name, a.coordinate_system_code AS code,
       max(a.uom_code) AS uom, min(a.uom_code) AS uom_min,
       group_concat(a.orientation, ',') AS axes
FROM (SELECT * FROM axis ORDER BY coordinate_system_order) a
GROUP BY a.coordinate_system_auth_name, a.coordinate_system_code;

CREATE TEMP TABLE pcrs AS
SELECT p.code, p.name, p.geodetic_crs_auth_name AS gauth, p.geodetic_crs_code AS gcode,
       p.conversion_auth_name AS cauth, p.conversion_code AS ccode, c.method_code AS method, u.uom, u.axes,
       p.deprecated
FROM projected_crs p
JOIN conversion_table c ON c.auth_name = p.conversion_auth_name AND c.code = p.conversion_code
JOIN cs_unit u ON u.auth_name = p.coordinate_system_auth_name AND u.code = p.coordinate_system_code
WHERE p.auth_name = 'EPSG' AND u.uom = u.uom_min;
CREATE INDEX pcrs_idx ON pcrs(gauth, gcode, method);

CREATE TEMP VIEW twin AS
SELECT f.code AS feet, min(m.code) AS metre FROM pcrs f JOIN pcrs m
  ON m.gauth = f.gauth AND m.gcode = f.gcode AND m.method = f.method AND m.uom = 9001 AND m.deprecated = 0
  AND m.axes = 'east,north'
WHERE f.uom IN (9002, 9003)
  AND (SELECT count(*) FROM plain WHERE auth_name = f.cauth AND code = f.ccode)
      = (SELECT count(*) FROM plain WHERE auth_name = m.cauth AND code = m.ccode)
  AND NOT EXISTS (
    SELECT 1 FROM plain pf LEFT JOIN plain pm ON pm.auth_name = m.cauth AND pm.code = m.ccode AND pm.pcode = pf.pcode
    WHERE pf.auth_name = f.cauth AND pf.code = f.ccode
      AND (pm.value IS NULL
           OR abs(pf.value - pm.value) > CASE pf.type WHEN 'length' THEN 1e-3 WHEN 'angle' THEN 1e-9 ELSE 1e-12 END))
GROUP BY f.code;

SELECT '#define METRE_TWINS \';
SELECT printf('    {%d, %d}, \', feet, metre) FROM twin ORDER BY feet;
SELECT '';

-- Deprecated systems PROJ gives a single replacement for, which GDAL reads in their place
-- unless OSR_USE_NON_DEPRECATED is NO.
SELECT '#define REPLACEMENTS \';
SELECT printf('    {%d, %d}, \', deprecated_code, min(replacement_code)) FROM deprecation
WHERE table_name IN ('projected_crs', 'geodetic_crs') AND deprecated_auth_name = 'EPSG' AND replacement_auth_name = 'EPSG'
GROUP BY deprecated_code HAVING count(*) = 1
ORDER BY deprecated_code;
SELECT '';
