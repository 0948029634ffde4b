import type { CSSProperties } from 'react';
import { createTheme, type Shadows, type Theme } from '@mui/material/styles';
import { readableTextOn } from './colour';
import { buildLayers, type Layers } from './layers';
import { lightPalette, palettes, STATUSES, type Mode, type Palette as TokenPalette } from './palettes';
import {
  controlSize,
  controlTextStyles,
  focusOutlineOffset,
  fontStack,
  fontWeight,
  radius,
  spacingSteps,
  spacingUnit,
  strokeWidth,
  textRoles,
  typeScale,
  variantScale,
  zLayer,
} from './tokens';
import { textStyle, transition } from './typography';

type Direction = 'ltr' | 'rtl';
type RoleName = keyof typeof textRoles | keyof typeof controlTextStyles;

declare module '@mui/material/styles' {
  interface Theme {
    layers: Layers;
  }
  interface ThemeOptions {
    layers?: Layers;
  }
  // Every palette key is reachable by path from any style ("tone.warn.fill").
  interface Palette extends TokenPalette {}
  interface PaletteOptions extends Partial<TokenPalette> {}
  interface TypographyVariants extends Record<RoleName, CSSProperties> {}
  interface TypographyVariantsOptions extends Partial<Record<RoleName, CSSProperties>> {}
}

declare module '@mui/material/Typography' {
  interface TypographyPropsVariantOverrides extends Record<RoleName, true> {}
}

export interface ThemeInput {
  readonly mode?: Mode;
  readonly direction?: Direction;
}

const hairline = `${strokeWidth.hairline}px solid`;

function typography(direction: Direction, palette: TokenPalette) {
  const fontFamily = fontStack[direction];
  const variants = Object.fromEntries(
    Object.entries(variantScale).map(([variant, scale]) => [variant, { fontFamily, ...textStyle(typeScale[scale]) }]),
  );
  const roles = Object.fromEntries(
    Object.entries(textRoles).map(([role, { scale, color }]) => [
      role,
      {
        fontFamily,
        ...textStyle(typeScale[scale]),
        ...(color === 'ink' ? {} : { color: palette[color as keyof TokenPalette] as string }),
      },
    ]),
  );
  const controls = Object.fromEntries(
    Object.entries(controlTextStyles).map(([name, { scale }]) => [name, { fontFamily, ...textStyle(scale) }]),
  );
  return {
    fontFamily,
    fontWeightLight: fontWeight.regular,
    fontWeightRegular: fontWeight.regular,
    fontWeightMedium: fontWeight.medium,
    fontWeightBold: fontWeight.bold,
    ...variants,
    ...roles,
    ...controls,
  };
}

export const variantMapping: Record<string, string> = {
  ...Object.fromEntries(Object.entries(textRoles).map(([role, { element }]) => [role, element])),
  ...Object.fromEntries(Object.entries(controlTextStyles).map(([name, { element }]) => [name, element])),
};

const px = (n: number) => `${n}px`;

export function buildTheme({ mode = 'light', direction = 'ltr' }: ThemeInput = {}): Theme {
  const p = palettes[mode];
  const layers = buildLayers(mode);
  const control = textStyle(typeScale.control);
  const controlRegular = { ...control, fontWeight: fontWeight.regular };
  const caption = textStyle(typeScale.caption);
  const focusOutline = {
    outline: `${strokeWidth.strong}px solid ${p.accentInk}`,
    outlineOffset: px(focusOutlineOffset),
  };
  // Keyboard focus is the outline alone: the library's pulsing ripple would be drawn over it.
  const noFocusRipple = { disableFocusRipple: true } as const;
  const checkable = {
    color: p.lineStrong,
    '&.Mui-checked': { color: p.accentInk },
    '&.Mui-disabled, &.Mui-checked.Mui-disabled': { color: p.inkMuted },
  };
  const onInk = readableTextOn(p.ink);
  const overlayPaper = { ...layers.overlay };
  const containedStatus = (['error', 'success', 'warning'] as const).map((color) => {
    const fill = p.statusText[color];
    return {
      props: { variant: 'contained' as const, color },
      style: { backgroundColor: fill, color: readableTextOn(fill), '&:hover': { backgroundColor: fill } },
    };
  });
  const buttonSize = {
    height: controlSize.height,
    minHeight: controlSize.height,
    padding: `0 ${px(controlSize.paddingX)}`,
    ...control,
  };

  const statusPalette = Object.fromEntries(
    STATUSES.map((status) => [status, { main: p.statusFill[status], contrastText: readableTextOn(p.statusFill[status]) }]),
  );

  return createTheme({
    direction,
    spacing: spacingUnit,
    shape: { borderRadius: radius.control },
    shadows: Array<string>(25).fill('none') as Shadows,
    zIndex: {
      appBar: zLayer.appBar,
      drawer: zLayer.drawer,
      modal: zLayer.dialog,
      snackbar: zLayer.toast,
      tooltip: zLayer.tooltip,
    },
    layers,
    palette: {
      ...p,
      mode,
      primary: { main: p.ink, light: p.soft, dark: p.inkHover, contrastText: onInk },
      secondary: { main: p.ink, contrastText: onInk },
      ...statusPalette,
      background: { default: p.canvas, paper: p.surface },
      text: { primary: p.ink, secondary: p.inkSecondary, disabled: p.inkMuted },
      divider: layers.divider,
      action: {
        active: p.inkSecondary,
        hover: layers.hover,
        selected: layers.selected,
        disabled: p.inkMuted,
        disabledBackground: p.soft,
      },
    },
    typography: typography(direction, p),
    components: {
      MuiCssBaseline: {
        styleOverrides: {
          body: { backgroundColor: layers.page.backgroundColor, minHeight: '100dvh' },
          '@media (prefers-reduced-motion: reduce)': {
            '*, *::before, *::after': { transitionDuration: '0s !important', animationDuration: '0s !important' },
          },
        },
      },
      MuiTypography: { defaultProps: { variant: 'body', variantMapping } },
      MuiButtonBase: {
        styleOverrides: { root: { '&.Mui-focusVisible': focusOutline } },
      },
      MuiPaper: { styleOverrides: { root: { backgroundImage: 'none' } } },
      MuiBackdrop: {
        styleOverrides: {
          root: { backgroundColor: p.scrim, '&.MuiBackdrop-invisible': { backgroundColor: 'transparent' } },
        },
      },
      MuiButton: {
        defaultProps: { disableElevation: true, ...noFocusRipple },
        styleOverrides: {
          root: {
            ...buttonSize,
            minWidth: 0,
            gap: controlSize.gap,
            borderRadius: radius.control,
            whiteSpace: 'nowrap',
            boxShadow: 'none',
            transition: transition('background-color', 'border-color', 'color'),
            '&:hover, &:active, &.Mui-focusVisible': { boxShadow: 'none' },
            '&.Mui-disabled': { color: p.inkMuted },
          },
          sizeSmall: buttonSize,
          sizeLarge: buttonSize,
          startIcon: { margin: 0 },
          endIcon: { margin: 0 },
        },
        variants: [
          ...(['primary', 'secondary'] as const).map((color) => ({
            props: { variant: 'contained' as const, color },
            style: { backgroundColor: p.ink, color: onInk, '&:hover': { backgroundColor: p.inkHover } },
          })),
          ...containedStatus,
          {
            props: { variant: 'contained' as const },
            style: { '&.Mui-disabled': { backgroundColor: p.soft, color: p.inkMuted } },
          },
          {
            props: { variant: 'outlined' as const },
            style: {
              ...layers.control,
              color: p.ink,
              padding: `0 ${px(controlSize.paddingX)}`,
              '&:hover': { backgroundColor: p.soft, borderColor: p.edge },
              '&.Mui-disabled': { backgroundColor: 'transparent', border: `${hairline} ${p.rule}` },
            },
          },
          {
            props: { variant: 'outlined' as const, color: 'primary' as const },
            style: { color: p.ink, '&:hover': { borderColor: p.edge } },
          },
          {
            props: { variant: 'outlined' as const, color: 'error' as const },
            style: {
              color: p.statusText.error,
              borderColor: p.tone.bad.border,
              '&:hover': { borderColor: p.statusText.error, backgroundColor: p.tone.bad.fill },
            },
          },
          { props: { variant: 'text' as const }, style: { padding: `0 ${px(spacingSteps[3])}` } },
          {
            props: { variant: 'text' as const, color: 'primary' as const },
            style: { color: p.ink, '&:hover': { backgroundColor: layers.hover } },
          },
          {
            props: { variant: 'text' as const, color: 'error' as const },
            style: { color: p.statusText.error, '&:hover': { backgroundColor: p.tone.bad.fill } },
          },
        ],
      },
      MuiIconButton: {
        defaultProps: noFocusRipple,
        styleOverrides: {
          root: {
            width: controlSize.height,
            height: controlSize.height,
            padding: 0,
            borderRadius: radius.control,
            color: p.inkSecondary,
            transition: transition('background-color', 'color'),
            '&:hover': { backgroundColor: layers.hover, color: p.ink },
            '&:active': { backgroundColor: layers.pressed },
          },
          sizeSmall: { width: controlSize.height, height: controlSize.height, padding: 0 },
          sizeLarge: { width: controlSize.height, height: controlSize.height, padding: 0 },
        },
      },
      MuiToggleButton: {
        defaultProps: noFocusRipple,
        styleOverrides: {
          root: {
            border: `${hairline} ${p.lineStrong}`,
            backgroundColor: p.surface,
            textTransform: 'none',
            '&.Mui-selected, &.Mui-selected:hover': { backgroundColor: p.ink, color: p.surface },
          },
        },
      },
      MuiToggleButtonGroup: {
        styleOverrides: {
          root: { borderRadius: radius.control },
          firstButton: { borderStartStartRadius: radius.control, borderEndStartRadius: radius.control },
          lastButton: { borderStartEndRadius: radius.control, borderEndEndRadius: radius.control },
        },
      },
      MuiOutlinedInput: {
        styleOverrides: {
          root: {
            height: controlSize.height,
            minHeight: controlSize.height,
            borderRadius: radius.control,
            backgroundColor: p.surface,
            ...controlRegular,
            transition: transition('box-shadow'),
            '& .MuiOutlinedInput-notchedOutline': {
              borderWidth: strokeWidth.hairline,
              borderColor: p.lineStrong,
              transition: transition('border-color'),
            },
            '&:hover .MuiOutlinedInput-notchedOutline': { borderColor: p.inkSecondary },
            '&.Mui-focused': { boxShadow: layers.focusRing },
            '&.Mui-focused .MuiOutlinedInput-notchedOutline': { borderWidth: strokeWidth.hairline, borderColor: p.ink },
            '&.Mui-error .MuiOutlinedInput-notchedOutline': { borderColor: p.statusText.error },
            '&.Mui-disabled': { backgroundColor: p.soft },
            '&.MuiInputBase-multiline': { height: 'auto', minHeight: controlSize.height, padding: `${px(8)} 0` },
          },
          input: {
            height: '100%',
            padding: `0 ${px(controlSize.fieldPaddingX)}`,
            boxSizing: 'border-box',
          },
        },
      },
      MuiSelect: {
        styleOverrides: {
          select: {
            display: 'flex',
            alignItems: 'center',
            minHeight: 0,
            height: '100%',
            paddingTop: 0,
            paddingBottom: 0,
          },
        },
      },
      MuiSwitch: {
        defaultProps: noFocusRipple,
        styleOverrides: {
          root: {
            width: controlSize.toggle.width,
            height: controlSize.toggle.height,
            padding: 0,
            overflow: 'visible',
            flexShrink: 0,
          },
          switchBase: {
            padding: (controlSize.toggle.height - controlSize.toggle.knob) / 2,
            '&, &.Mui-checked, &.Mui-disabled, &.Mui-checked.Mui-disabled': { color: lightPalette.surface },
            '&:hover, &.Mui-checked:hover': { backgroundColor: 'transparent' },
            '&.Mui-checked': { transform: `translateX(${px(controlSize.toggle.width - controlSize.toggle.height)})` },
            '&.Mui-checked + .MuiSwitch-track': { backgroundColor: p.accent, opacity: 1 },
            '&.Mui-disabled + .MuiSwitch-track, &.Mui-checked.Mui-disabled + .MuiSwitch-track': { opacity: 0.5 },
          },
          thumb: {
            width: controlSize.toggle.knob,
            height: controlSize.toggle.knob,
            boxShadow: 'none',
            backgroundColor: lightPalette.surface,
          },
          track: {
            borderRadius: radius.pill,
            backgroundColor: p.lineStrong,
            opacity: 1,
            transition: transition('background-color'),
          },
        },
      },
      MuiRadio: { defaultProps: noFocusRipple, styleOverrides: { root: checkable } },
      MuiCheckbox: { defaultProps: noFocusRipple, styleOverrides: { root: checkable } },
      MuiLinearProgress: {
        styleOverrides: {
          root: { borderRadius: radius.bar, backgroundColor: layers.well },
          bar: { borderRadius: radius.bar, backgroundColor: p.accent },
        },
      },
      MuiPopover: { styleOverrides: { paper: { ...overlayPaper, borderRadius: radius.menu } } },
      MuiMenu: {
        styleOverrides: {
          paper: { ...overlayPaper, borderRadius: radius.menu },
          list: { padding: spacingSteps[1] },
        },
      },
      MuiMenuItem: {
        styleOverrides: {
          root: {
            minHeight: controlSize.menuItem,
            padding: `0 ${px(spacingSteps[2])}`,
            borderRadius: radius.small,
            ...textStyle(typeScale.reading),
            '&:hover': { backgroundColor: layers.hover },
            '&.Mui-selected, &.Mui-selected:hover, &.Mui-selected.Mui-focusVisible': {
              backgroundColor: layers.selected,
            },
          },
        },
      },
      MuiDivider: { styleOverrides: { root: { borderColor: layers.divider } } },
      // Rules for components no view places yet, so a new one starts in the house style.
      MuiTextField: { defaultProps: { size: 'small' } },
      MuiInputLabel: {
        styleOverrides: { root: { ...controlRegular, color: p.inkSecondary, '&.Mui-focused': { color: p.ink } } },
      },
      MuiFormHelperText: {
        styleOverrides: {
          root: { ...textStyle(typeScale.secondary), marginInline: 0, color: p.inkSecondary },
        },
      },
      MuiCircularProgress: { styleOverrides: { root: { color: p.inkSecondary } } },
      MuiSkeleton: { styleOverrides: { root: { backgroundColor: layers.well } } },
      MuiChip: {
        styleOverrides: {
          root: {
            height: controlSize.chip,
            borderRadius: radius.small,
            ...textStyle(controlTextStyles.chipText.scale),
          },
          sizeSmall: { height: controlSize.chipSmall },
          label: { paddingInline: spacingSteps[2] },
        },
      },
      MuiTabs: {
        styleOverrides: {
          root: { minHeight: 0, borderBottom: `${hairline} ${layers.divider}` },
          indicator: { height: strokeWidth.strong, backgroundColor: p.accent },
        },
      },
      MuiTab: {
        styleOverrides: {
          root: {
            minHeight: 0,
            minWidth: 0,
            padding: `${px(spacingSteps[3])} 0`,
            ...control,
            color: p.inkSecondary,
            '&.Mui-selected': { color: p.ink },
            '&:not(:last-of-type)': { marginInlineEnd: spacingSteps[6] },
          },
        },
      },
      MuiDialog: { styleOverrides: { paper: { ...overlayPaper, borderRadius: radius.dialog } } },
      MuiDialogTitle: {
        styleOverrides: {
          root: {
            padding: `${px(spacingSteps[4])} ${px(spacingSteps[6])}`,
            borderBottom: `${hairline} ${layers.divider}`,
            ...textStyle(typeScale.section),
          },
        },
      },
      MuiDialogContent: {
        styleOverrides: { root: { padding: `${px(spacingSteps[5])} ${px(spacingSteps[6])}` } },
      },
      MuiDialogActions: {
        styleOverrides: {
          root: {
            padding: `${px(spacingSteps[4])} ${px(spacingSteps[6])}`,
            gap: spacingSteps[2],
            borderTop: `${hairline} ${layers.divider}`,
            '& > :not(style) ~ :not(style)': { marginInlineStart: 0 },
          },
        },
      },
      MuiDrawer: {
        styleOverrides: {
          paper: { ...overlayPaper, borderTop: 'none', borderBottom: 'none' },
          anchorBottom: {
            '& .MuiDrawer-paper': {
              borderTopLeftRadius: radius.dialog,
              borderTopRightRadius: radius.dialog,
              borderBottom: 'none',
            },
          },
        },
      },
      MuiAutocomplete: {
        styleOverrides: {
          paper: { ...overlayPaper, borderRadius: radius.menu },
          listbox: {
            padding: spacingSteps[1],
            '& .MuiAutocomplete-option': { borderRadius: radius.small, minHeight: controlSize.menuItem },
          },
        },
      },
      MuiListSubheader: { styleOverrides: { root: { backgroundColor: 'transparent', lineHeight: 'normal' } } },
      MuiTooltip: {
        styleOverrides: {
          tooltip: {
            backgroundColor: p.ink,
            color: onInk,
            borderRadius: radius.small,
            padding: `${px(spacingSteps[1])} ${px(spacingSteps[2])}`,
            ...caption,
          },
          arrow: { color: p.ink },
        },
      },
      MuiLink: {
        defaultProps: { underline: 'hover' },
        styleOverrides: { root: { color: p.accentInk, fontWeight: fontWeight.medium } },
      },
      MuiTableCell: { styleOverrides: { root: { borderBottom: `${hairline} ${layers.divider}` } } },
    },
  });
}
