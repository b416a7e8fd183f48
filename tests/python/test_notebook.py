"""The tour notebook in examples/ runs from top to bottom, and every picture
in it is a well-formed SVG image."""
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")
pytest.importorskip("ipykernel")

TOUR = Path(__file__).resolve().parents[2] / "examples" / "tour.ipynb"
SVG = "{http://www.w3.org/2000/svg}svg"


def test_the_tour_runs_and_its_pictures_are_svg(tmp_path):
    notebook = nbformat.read(TOUR, as_version=4)
    nbclient.NotebookClient(notebook, timeout=120, kernel_name="python3",
                            resources={"metadata": {"path": str(tmp_path)}}).execute()  # fmt: skip
    pictures = [output["data"]["image/svg+xml"] for cell in notebook.cells if cell.cell_type == "code"
                for output in cell.outputs if "image/svg+xml" in output.get("data", {})]  # fmt: skip
    # The Board at the start, three drawings and the solved position.
    assert len(pictures) == 5
    for picture in pictures:
        root = ET.fromstring(picture)
        assert root.tag == SVG and root.get("viewBox") == "0 0 360 360"
        assert len(root.findall(".//{http://www.w3.org/2000/svg}circle")) >= 8  # discs and more
    html = [output["data"]["text/html"] for cell in notebook.cells if cell.cell_type == "code"
            for output in cell.outputs if "text/html" in output.get("data", {})]  # fmt: skip
    assert any("for the side to move (exact)" in text for text in html)
