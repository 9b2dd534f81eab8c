#!/usr/bin/env python3
"""Writes a flat OpenDocument presentation: title slides, bullet text, a bar chart drawn as shapes, a photo."""
import sys

photo, out = sys.argv[1], sys.argv[2]
slides = []
def text_slide(title, lines):
    body = "".join(f"<text:p>{l}</text:p>" for l in lines)
    return (f'<draw:frame svg:x="1.5cm" svg:y="1cm" svg:width="25cm" svg:height="3cm">'
            f'<draw:text-box><text:p text:style-name="T">{title}</text:p></draw:text-box></draw:frame>'
            f'<draw:frame svg:x="1.5cm" svg:y="4.5cm" svg:width="25cm" svg:height="10cm">'
            f'<draw:text-box>{body}</draw:text-box></draw:frame>')
def chart_slide(title, values):
    shapes = "".join(
        f'<draw:rect draw:style-name="bar{i % 3}" svg:x="{3 + i * 3.2}cm" svg:y="{14.5 - v * 0.08}cm" '
        f'svg:width="2.4cm" svg:height="{v * 0.08}cm"><text:p>{v}</text:p></draw:rect>'
        for i, v in enumerate(values))
    return text_slide(title, []) + shapes
def photo_slide(title):
    return (text_slide(title, []) +
            f'<draw:frame svg:x="5cm" svg:y="3.5cm" svg:width="18cm" svg:height="11.25cm">'
            f'<draw:image xlink:href="{photo}" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>'
            f'</draw:frame>')
slides.append(text_slide("Quarterly review", ["Orvane meeting room", "Presented over the LAN"]))
slides.append(text_slide("Agenda", [f"{i}. Item number {i}: results, plans and the budget for the next quarter"
                                    for i in range(1, 8)]))
slides.append(chart_slide("Sales by region", [40, 75, 52, 98, 64, 120, 87]))
slides.append(photo_slide("Our new office"))
slides.append(text_slide("Risks", ["Supply of parts may be late", "Two hires still open",
                                   "Exchange rates move against us", "The projector is old"]))
slides.append(chart_slide("Costs", [90, 60, 30, 110, 45, 70, 20]))
slides.append(photo_slide("Thank you"))
pages = "".join(f'<draw:page draw:name="p{i}" draw:master-page-name="Default">{s}</draw:page>'
                for i, s in enumerate(slides))
doc = f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:styles>
 <style:style style:name="T" style:family="paragraph"><style:text-properties fo:font-size="36pt" fo:font-weight="bold"/></style:style>
</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="PM"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm" style:print-orientation="landscape"/></style:page-layout>
 <style:style style:name="bar0" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#2a6fb0"/></style:style>
 <style:style style:name="bar1" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#d0622a"/></style:style>
 <style:style style:name="bar2" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#3a9a4a"/></style:style>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM"/></office:master-styles>
<office:body><office:presentation>{pages}</office:presentation></office:body>
</office:document>
'''
open(out, "w").write(doc)
